/*
 * Fixes the shared state repository to the ACCOUNT kind, adding no behaviour.
 */
#pragma once

#include "velmora/repo/StateRepo.h"

namespace velmora {

class AccountStateRepo : public StateRepo {
public:
    explicit AccountStateRepo(Database& db) : StateRepo(db, StateKind::ACCOUNT) {}
};

}  // namespace velmora
