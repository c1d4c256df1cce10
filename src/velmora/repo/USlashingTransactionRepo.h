/*
 * Narrows the pending pool's repository to slashing rows; which constructor is used decides
 * whether its index is private or the family's.
 */
#pragma once

#include "velmora/repo/UTransactionRepo.h"

namespace velmora {

class USlashingTransactionRepo : public UTransactionRepo {
public:
    explicit USlashingTransactionRepo(Database& db) : UTransactionRepo(db, TransactionKind::SLASHING) {}
    // Sharing the family's index.
    explicit USlashingTransactionRepo(const UTransactionRepo& family)
        : UTransactionRepo(family, TransactionKind::SLASHING) {}
};

}  // namespace velmora
