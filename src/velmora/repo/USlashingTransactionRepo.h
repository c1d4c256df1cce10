#pragma once

#include "velmora/repo/UTransactionRepo.h"

namespace velmora {

class USlashingTransactionRepo : public UTransactionRepo {
public:
    explicit USlashingTransactionRepo(Database& db) : UTransactionRepo(db, TransactionKind::SLASHING) {}
};

}  // namespace velmora
