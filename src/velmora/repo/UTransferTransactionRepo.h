/*
 * Narrows the transaction repo to the TRANSFER kind, on a database of its own choosing or on an
 * existing family's index, and adds a paged search by address.
 */
#pragma once

#include "velmora/repo/UTransactionRepo.h"

namespace velmora {

class UTransferTransactionRepo : public UTransactionRepo {
public:
    explicit UTransferTransactionRepo(Database& db) : UTransactionRepo(db, TransactionKind::TRANSFER) {}
    // Sharing the family's index.
    explicit UTransferTransactionRepo(const UTransactionRepo& family)
        : UTransactionRepo(family, TransactionKind::TRANSFER) {}
    // Senders and recipients are separate lists, so the two sides can be searched with different
    // addresses.
    Page<Ptr> findAllBySenderAddressInOrRecipientAddressIn(const std::vector<std::string>& senders,
                                                           const std::vector<std::string>& recipients,
                                                           const AppPageRequest& page) const;
};

}  // namespace velmora
