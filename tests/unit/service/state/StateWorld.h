#pragma once

#include <memory>
#include <string>

#include "support/DbFixture.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/state/AccountStateService.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"

namespace velmora::test {

// A migrated, empty ledger on the fixture's dialect with the state services and the manager over it.
class StateWorld : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        accounts = std::make_unique<AccountStateService>(db(), pool);
        promoters = std::make_unique<PromoterStateService>(db(), pool, consensus);
        tokens = std::make_unique<TokenStateService>(db(), pool);
        balances = std::make_unique<TokenBalanceStateService>(db(), pool);
        manager = std::make_unique<StateManager>(db(), *accounts, *promoters, *tokens, *balances);
    }

    // Stores states as committed rows (a commit of exactly these states).
    template <class... S>
    void store(std::shared_ptr<S>... states) {
        manager->commit(std::vector<std::shared_ptr<const State>>{states...});
    }
    std::shared_ptr<AccountState> account(const std::string& address, const std::string& balance, int64_t nonce = 0) {
        return std::make_shared<AccountState>(address, Decimal::parse(balance), nonce);
    }
    std::shared_ptr<PromoterState> promoter(const std::string& key, const std::string& wallet, int64_t createDate,
                                            bool banned = false, bool exited = false) {
        auto p = std::make_shared<PromoterState>(key, wallet, createDate);
        p->setBanned(banned);
        p->setExited(exited);
        return p;
    }
    std::shared_ptr<TokenState> token(const std::string& id, const std::string& issuer, int64_t cap, int64_t supply) {
        return std::make_shared<TokenState>(id, "SYM", "Name", 2, BigInt(cap), BigInt(supply), issuer);
    }
    std::shared_ptr<TokenBalanceState> holding(const std::string& id, const std::string& holder, int64_t balance) {
        return std::make_shared<TokenBalanceState>(id, holder, BigInt(balance));
    }
    // Commits what the working set holds, as block import does.
    void commitPool() { manager->commit(pool.stateList()); }

    ConsensusProperties consensus;
    StatePool pool;
    std::unique_ptr<AccountStateService> accounts;
    std::unique_ptr<PromoterStateService> promoters;
    std::unique_ptr<TokenStateService> tokens;
    std::unique_ptr<TokenBalanceStateService> balances;
    std::unique_ptr<StateManager> manager;
};

}  // namespace velmora::test
