#pragma once

#include "velmora/repo/UTransactionRepo.h"

namespace velmora {

class UTokenTransactionRepo : public UTransactionRepo {
public:
    explicit UTokenTransactionRepo(Database& db) : UTransactionRepo(db, TransactionKind::TOKEN) {}
};

}  // namespace velmora
