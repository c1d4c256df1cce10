/*
 * Narrows the transaction repository to the token kind and adds a paged search by token id.
 */
#pragma once

#include "velmora/repo/TransactionRepo.h"

namespace velmora {

class TokenTransactionRepo : public TransactionRepo {
public:
    explicit TokenTransactionRepo(Database& db) : TransactionRepo(db, TransactionKind::TOKEN) {}
    Page<Ptr> findByTokenId(const std::string& tokenId, const AppPageRequest& page) const;
};

}  // namespace velmora
