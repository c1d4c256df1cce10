/*
 * Narrows TransactionRepo to the REWARD kind, fixed by the constructor, and adds lookups by
 * recipient address, whole or page by page.
 */
#pragma once

#include "velmora/repo/TransactionRepo.h"

namespace velmora {

class RewardTransactionRepo : public TransactionRepo {
public:
    explicit RewardTransactionRepo(Database& db) : TransactionRepo(db, TransactionKind::REWARD) {}
    std::vector<Ptr> findAllByRecipientAddress(const std::string& recipient) const;
    Page<Ptr> findAllByRecipientAddressIn(const std::vector<std::string>& recipients, const AppPageRequest& page) const;
};

}  // namespace velmora
