/*
 * Ties the transaction repository to the PROMOTER kind and adds paged searches by promoter key,
 * which apply to this kind's own column and so are not in the base class.
 */
#pragma once

#include "velmora/repo/TransactionRepo.h"

namespace velmora {

class PromoterTransactionRepo : public TransactionRepo {
public:
    explicit PromoterTransactionRepo(Database& db) : TransactionRepo(db, TransactionKind::PROMOTER) {}
    Page<Ptr> findByPromoterKey(const std::string& promoterKey, const AppPageRequest& page) const;
    Page<Ptr> findBySenderAddressAndPromoterKey(const std::string& senderAddress, const std::string& promoterKey,
                                                const AppPageRequest& page) const;
};

}  // namespace velmora
