/*
 * A transaction repository fixed to transfers through the kind given to its base class. It adds
 * the one query that needs the transfers' own recipient column.
 */
#pragma once

#include "velmora/repo/TransactionRepo.h"

namespace velmora {

class TransferTransactionRepo : public TransactionRepo {
public:
    explicit TransferTransactionRepo(Database& db) : TransactionRepo(db, TransactionKind::TRANSFER) {}
    Page<Ptr> findAllBySenderAddressInOrRecipientAddressIn(const std::vector<std::string>& senders,
                                                           const std::vector<std::string>& recipients,
                                                           const AppPageRequest& page) const;
};

}  // namespace velmora
