/*
 * Binds TransactionRepo to the SLASHING kind and adds no queries of its own.
 */
#pragma once

#include "velmora/repo/TransactionRepo.h"

namespace velmora {

class SlashingTransactionRepo : public TransactionRepo {
public:
    explicit SlashingTransactionRepo(Database& db) : TransactionRepo(db, TransactionKind::SLASHING) {}
};

}  // namespace velmora
