/*
 * Ties the general transaction repository to the EXIT_PROMOTER kind, adding no queries.
 */
#pragma once

#include "velmora/repo/TransactionRepo.h"

namespace velmora {

class ExitPromoterTransactionRepo : public TransactionRepo {
public:
    explicit ExitPromoterTransactionRepo(Database& db) : TransactionRepo(db, TransactionKind::EXIT_PROMOTER) {}
};

}  // namespace velmora
