/*
 * Narrows the pending pool's repository to promoter rows and adds lookups by their promoter key.
 * An instance built from a Database keeps an index of its own, so writes made through it do not
 * reach a family's index.
 */
#pragma once

#include "velmora/repo/UTransactionRepo.h"

namespace velmora {

class UPromoterTransactionRepo : public UTransactionRepo {
public:
    explicit UPromoterTransactionRepo(Database& db) : UTransactionRepo(db, TransactionKind::PROMOTER) {}
    // Sharing the family's index.
    explicit UPromoterTransactionRepo(const UTransactionRepo& family)
        : UTransactionRepo(family, TransactionKind::PROMOTER) {}
    Page<Ptr> findByPromoterKey(const std::string& promoterKey, const AppPageRequest& page) const;
    Page<Ptr> findBySenderAddressAndPromoterKey(const std::string& senderAddress, const std::string& promoterKey,
                                                const AppPageRequest& page) const;
};

}  // namespace velmora
