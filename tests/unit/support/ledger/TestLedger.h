#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velmora/config/LedgerContext.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/core/VerificationPool.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/LedgerValidationPort.h"
#include "velmora/service/network/PeerGateway.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora::test {

// A sync status the test sets; synchronized unless told otherwise.
struct FixedSyncStatus : SyncStatusProvider {
    SyncStatus getStatus() const override { return status.load(); }
    std::atomic<SyncStatus> status{SyncStatus::SYNCHRONIZED};
};

// Writes a config.json holding the secret (hex) into dir, creating dir; returns its path.
std::filesystem::path writeNodeConfig(const std::filesystem::path& dir, const std::string& secretHex,
                                      int32_t externalPort = 9199);

// One scheduler for every test ledger of the process; no job runs unless a test arms one.
TaskScheduler& testScheduler();
// One verification pool for every test ledger of the process, of the node's size.
VerificationPool& testVerificationPool();

// The inputs of a test ledger: the consensus settings, config.json at configPath, the default timestamp rule,
// no genesis settings (the built-in defaults), and the given peers and sync status.
LedgerContext::Inputs ledgerInputs(const ConsensusProperties& consensus, const std::filesystem::path& configPath,
                                   NetworkApiService& network, const SyncStatusProvider& syncStatus);

// A ledger over a test's database with everything a test needs to own beside it: the peers, the sync status
// and a node key read from a config.json in `dir` (when a secret is given; else no key is loaded).
struct TestLedger {
    TestLedger(Database& database, const ConsensusProperties& consensus, const std::filesystem::path& dir,
               const std::string& nodeSecretHex, NetworkApiService* network = nullptr);

    PeerGateway quiet;  // no network attached: broadcasts reach no one
    FixedSyncStatus syncStatus;
    std::unique_ptr<LedgerContext> context;
    LedgerContext& operator*() { return *context; }
    LedgerContext* operator->() { return context.get(); }
};

// Executes the transactions and then the reward as block building does (under the ledger's write lock) and
// returns the block on `previous` with its lists, receipts, changed states and three roots, left for its
// producer to sign. `producerWallet` takes the fees.
std::shared_ptr<MainBlock> buildBlock(LedgerContext& ledger, const Block& previous, const MainBlock& lastMain,
                                      const std::vector<std::shared_ptr<Transaction>>& txs, int64_t timestamp,
                                      const std::shared_ptr<RewardTx>& reward, const std::string& producerWallet);
// The state root of the block's states chained to lastMain's.
std::string stateRoot(const MainBlock& block, const MainBlock& lastMain);

// Stand-ins a validator test puts in place of the ledger's own sources; null keeps the ledger's.
struct ValidationStandIns {
    const EpochProducers* producers = nullptr;
    const UPromoterTransactionRepo* pendingRegistrations = nullptr;
    const UExitPromoterTransactionRepo* pendingExits = nullptr;
    const USlashingTransactionRepo* pendingReports = nullptr;
};

// The ledger's validation port with some of its sources stood in for, and the validator collaborators over it.
struct ValidationLedgerOf {
    ValidationLedgerOf(LedgerContext& ledger, const ValidationStandIns& standIns);

    LedgerValidationPort port;
    TransactionValidator::Collaborators collaborators;
};

}  // namespace velmora::test
