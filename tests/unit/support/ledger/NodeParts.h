#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "velmora/component/core/StatePool.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/db/Database.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/AccountStateService.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora::test {

// The peers of a node without a network: whatever is sent goes nowhere.
struct QuietNetwork : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }
};

// A sync status the test sets; synchronized unless told otherwise.
struct FixedSyncStatus : SyncStatusProvider {
    SyncStatus getStatus() const override { return status.load(); }
    std::atomic<SyncStatus> status{SyncStatus::SYNCHRONIZED};
};

// The crypto service with the parts it is made of.
struct Crypto {
    SeedPhraseGenerator generator{SeedWordList::instance()};
    SeedCalculator calculator;
    DerivationKeysHelper helper;
    SeedPhraseValidator validator{SeedWordList::instance()};
    CryptoService service{generator, calculator, helper, validator};
};

// The state services and the state manager over a migrated database, sharing one working set.
struct StateStack {
    StateStack(Database& db, StatePool& pool, const ConsensusProperties& consensus)
        : accounts(db, pool),
          promoters(db, pool, consensus),
          tokens(db, pool),
          balances(db, pool),
          manager(db, accounts, promoters, tokens, balances) {}

    AccountStateService accounts;
    PromoterStateService promoters;
    TokenStateService tokens;
    TokenBalanceStateService balances;
    StateManager manager;
};

}  // namespace velmora::test
