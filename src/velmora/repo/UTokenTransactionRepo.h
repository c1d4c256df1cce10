/*
 * Narrows the pending pool's repository to token rows, with its own index or, when given a family,
 * the shared one.
 */
#pragma once

#include "velmora/repo/UTransactionRepo.h"

namespace velmora {

class UTokenTransactionRepo : public UTransactionRepo {
public:
    explicit UTokenTransactionRepo(Database& db) : UTransactionRepo(db, TransactionKind::TOKEN) {}
    // Sharing the family's index.
    explicit UTokenTransactionRepo(const UTransactionRepo& family) : UTransactionRepo(family, TransactionKind::TOKEN) {}
};

}  // namespace velmora
