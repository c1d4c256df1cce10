/*
 * Narrows the pending pool's repository to exit-promoter rows. Built from a family, it reads and
 * updates that family's index, not a separate one.
 */
#pragma once

#include "velmora/repo/UTransactionRepo.h"

namespace velmora {

class UExitPromoterTransactionRepo : public UTransactionRepo {
public:
    explicit UExitPromoterTransactionRepo(Database& db) : UTransactionRepo(db, TransactionKind::EXIT_PROMOTER) {}
    // Sharing the family's index.
    explicit UExitPromoterTransactionRepo(const UTransactionRepo& family)
        : UTransactionRepo(family, TransactionKind::EXIT_PROMOTER) {}
};

}  // namespace velmora
