/*
 * Gives state tests a complete ledger on a fresh database, with short builders for each kind of
 * state. SetUp migrates the database, opens the ledger in a temporary directory and copies out raw
 * pointers to its parts; TearDown undoes this in reverse. Tests commit in two ways: store() writes
 * the given states directly, while commitPool() writes whatever the services have left in the
 * working set. Both take the chain lock for writing.
 */
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/core/StatePool.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/AccountStateService.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"

namespace velmora::test {

// A ledger over a migrated, empty database on the fixture's dialect; the tests reach its state services and
// manager through the pointers below.
class StateWorld : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here. The pointers then stay null and ledgerDir stays empty, which TearDown
        // allows for.
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        // Process id and fixture address together keep test processes running side by side out of
        // each other's directories.
        ledgerDir = std::filesystem::temp_directory_path() / ("velmora-ledger-" + std::to_string(::getpid()) + "-" +
                                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        testLedger = std::make_unique<TestLedger>(db(), consensus, ledgerDir, nodeSecretHex, peers);
        ledger = testLedger->context.get();
        pool = ledger->statePool.get();
        accounts = ledger->accountStateService.get();
        promoters = ledger->promoterStateService.get();
        tokens = ledger->tokenStateService.get();
        balances = ledger->tokenBalanceStateService.get();
        manager = ledger->stateManager.get();
    }
    void TearDown() override {
        // The ledger goes first: it works on the directory and the database that the next two
        // steps take away.
        testLedger.reset();
        if (!ledgerDir.empty()) std::filesystem::remove_all(ledgerDir);
        DbFixture::TearDown();
    }

    // Stores states as committed rows (a commit of exactly these states).
    template <class... S>
    void store(std::shared_ptr<S>... states) {
        WriteGuard write(*ledger->chainLock);
        manager->commit(std::vector<std::shared_ptr<const State>>{states...});
    }
    std::shared_ptr<AccountState> account(const std::string& address, const std::string& balance, int64_t nonce = 0) {
        return std::make_shared<AccountState>(address, Decimal::parse(balance), nonce);
    }
    std::shared_ptr<PromoterState> promoter(const std::string& key, const std::string& wallet, int64_t createDate,
                                            bool banned = false, bool exited = false) {
        // The constructor covers a plain registration only; the flags are set afterwards so that a
        // test can start from a promoter already banned or exited.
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
    void commitPool() {
        WriteGuard write(*ledger->chainLock);
        manager->commit(pool->stateList());
    }

    // What the ledger is opened with: a derived fixture sets these before SetUp (no node key, no peers).
    std::string nodeSecretHex;
    NetworkApiService* peers = nullptr;

    // The ledger keeps using this object, so a limit changed in the middle of a test takes effect
    // on the next call. It is declared before testLedger and is therefore destroyed after it.
    ConsensusProperties consensus;
    std::filesystem::path ledgerDir;
    std::unique_ptr<TestLedger> testLedger;
    // The parts the tests reach for, inside the ledger.
    LedgerContext* ledger = nullptr;
    StatePool* pool = nullptr;
    AccountStateService* accounts = nullptr;
    PromoterStateService* promoters = nullptr;
    TokenStateService* tokens = nullptr;
    TokenBalanceStateService* balances = nullptr;
    StateManager* manager = nullptr;
};

}  // namespace velmora::test
