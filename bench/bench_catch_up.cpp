// The catch-up of a node that is 2,000 blocks behind, full (100 transfers and the reward each) or empty (the reward
// alone), on each database dialect: SQLite always; PostgreSQL when VELMORA_TEST_PG names a server (throw-away
// databases are created).
// One run fetches every page from the serving ledger, the session validates and stages each, and the commit stores
// them. Beside the rate (blocks_per_s): the shares of page transfer (the serving side's page read and its frame
// encoding, and the conversion of the answer back into blocks), validation with staging, and commit, vs_import
// (the whole catch-up against importing the same blocks one by one into a third ledger, measured in the same run)
// and commit_vs_import (the commit phase alone against that import).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchReference.h"
#include "service/block/Ledger.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/peer/StaticPeers.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/DBChecker.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/component/sync/EpochCatchUp.h"
#include "velmora/component/sync/RequestRetryScheduler.h"
#include "velmora/component/sync/SyncSession.h"
#include "velmora/component/sync/VelmoraSynchronizer.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/network/handler/network/codec/MessageEncoder.h"
#include "velmora/network/handler/sync/EpochRequestHandler.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/TempBlockRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/TempBlockService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/Clock.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {
namespace {

using test::Ledger;
using test::TestKey;

// Counts main blocks only. The epoch genesis blocks come on top of it, and blocks_per_s divides
// this number by the total time.
constexpr int kBlocks = 2000;
constexpr int kSenders = 1000;
constexpr int kPerRound = 10;  // transfers of each sender per round: 10,000, enough for 100 full blocks

const TestKey& catchingKey() {
    static TestKey k(0x66);
    return k;
}

// The ledger is built on the scratch database, so it is declared second: members are destroyed in
// reverse order, and the ledger goes while its database is still there.
struct Node {
    std::unique_ptr<test::ScratchDatabase> scratch;
    std::unique_ptr<Ledger> ledger;
};

// Gives back an empty Node when the dialect has no database to offer, so a caller tests ledger
// before using it. The seed is keyA whatever the node's own key, and the clock stands at the
// genesis time, so that source, target and reference begin from the same state.
Node openNode(Dialect dialect, const std::string& tag, const ConsensusProperties& consensus, const TestKey& key) {
    Node node;
    node.scratch = test::ScratchDatabase::open(dialect, "catch_up_" + tag);
    if (!node.scratch) return node;
    node.ledger = std::make_unique<Ledger>(node.scratch->db(), consensus, key, node.scratch->dir() / "node");
    node.ledger->seed({&test::keyA()});
    node.ledger->ctx.clock->setFixed(test::GENESIS_TS);
    return node;
}

// Only bytes 29 and 30 of the secrets differ, and they hold the index: sender 999 gets 3 and 231,
// as 999 = 3 * 256 + 231. The secrets are fixed, so one list funds the same addresses in all three
// ledgers.
std::vector<TestKey> makeSenders() {
    std::vector<TestKey> senders;
    for (int i = 0; i < kSenders; ++i) {
        Bytes secret(32, 0x01);
        secret[29] = static_cast<uint8_t>(i / 256 % 256);
        secret[30] = static_cast<uint8_t>(i % 256);
        senders.emplace_back(secret);
    }
    return senders;
}

// The senders' accounts, part of every ledger's starting state like the genesis accounts.
void fund(Ledger& l, const std::vector<TestKey>& senders) {
    std::vector<std::shared_ptr<const State>> accounts;
    for (const TestKey& s : senders) {
        accounts.push_back(std::make_shared<AccountState>(s.address(), Decimal::parse("100000.00000000"), 0));
    }
    // Has to run before a ledger takes any block of the chain: the transfers spend from these
    // accounts, and a ledger without them could not follow the serving one.
    l.commitStates(accounts);
}

// The serving ledger's chain: kBlocks main blocks, full or empty, with the epoch genesis blocks that fall due
// among them.
void buildChain(Ledger& l, const std::vector<TestKey>& senders, bool full) {
    int round = 0;
    // The loop has no step of its own, because a pass that adds a genesis block must not count
    // towards kBlocks.
    for (int built = 0; built < kBlocks;) {
        if (full && built % 100 == 0) {
            // The lock is taken before the transaction and released at the end of this branch,
            // before the blocks below are created. One transaction holds the whole round, which
            // spares a commit per transfer.
            WriteGuard write(*l.ctx.chainLock);
            l.ctx.database.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
                for (int n = 0; n < kPerRound; ++n) {
                    // A sender's numbers run on from round to round: round 0 gives 0 to 9, round 1
                    // gives 10 to 19. With the senders in the inner loop, each sender's transfers
                    // are still pended in rising order.
                    for (const TestKey& sender : senders) l.pendTransfer(sender, round * kPerRound + n, "0.5");
                }
            });
            ++round;
        }
        // One whole slot, 12,000 + 3,000 ms as set in catchUp, so that every block, genesis blocks
        // included, gets a slot of its own.
        l.ctx.clock->advance(15000);
        if (l.ctx.blockManager->isGenesisBlockRequired()) {
            l.ctx.blockManager->add(l.ctx.blockManager->createGenesisBlock());
            continue;
        }
        l.ctx.blockManager->add(l.ctx.blockManager->createMainBlock());
        ++built;
    }
}

// Builds the serving chain once, outside the timed loop. Each iteration then opens a new target
// and a new reference ledger, lets the target catch up, checks its tip, and imports the same
// blocks into the reference for comparison.
void catchUp(benchmark::State& state, Dialect dialect, bool full) {
    spdlog::set_level(spdlog::level::warn);  // one line per committed block would be timed as well
    ConsensusProperties consensus;
    // Half of kBlocks, so the chain spans more than one epoch and the catch-up has to cross an
    // epoch change.
    consensus.setEpochHeight(1000);
    consensus.setTimeSlotDuration(12000);
    consensus.setTimeSlotInterval(3000);
    Node source = openNode(dialect, full ? "source" : "source_empty", consensus, test::keyA());
    if (!source.ledger) {
        state.SkipWithError("VELMORA_TEST_PG is not set");
        return;
    }
    const std::vector<TestKey> senders = makeSenders();
    fund(*source.ledger, senders);
    buildChain(*source.ledger, senders, full);
    LedgerContext& served = source.ledger->ctx;
    const NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    // The handler's constructor asks for an executor, but the loop calls answer() directly on this
    // thread.
    LedgerExecutor unused(1, 1);
    const EpochRequestHandler handler(*served.blockManager, *served.nodeKeyHolder, properties, *served.clock, unused);
    const MessageEncoder encoder(properties.getProtocolVersion(), *served.clock);

    for (auto _ : state) {
        state.PauseTiming();
        Node target = openNode(dialect, "target", consensus, catchingKey());
        Node reference = openNode(dialect, "reference", consensus, catchingKey());
        fund(*target.ledger, senders);
        fund(*reference.ledger, senders);
        LedgerContext& d = target.ledger->ctx;
        // openNode left the clock at the genesis time, while the serving chain ends at least 2,000
        // slots of 15 s, or 30,000 s, later. Both receiving ledgers need the serving time to judge
        // its blocks.
        d.clock->setFixed(served.clock->nowMillis());
        reference.ledger->ctx.clock->setFixed(served.clock->nowMillis());
        test::StaticPeers network;
        NodeProperties local = NodeProperties::fromSettings(Settings::load({}, {}));
        // Set before local is handed to the objects below, so that they all work with the same
        // expiry.
        local.setSyncExpiry(3'600'000);
        AddressesHolder addresses(*d.nodeKeyHolder, local, *d.clock);
        TempBlockRepo repo(target.scratch->db());
        TempBlockService temp(repo);
        SyncSession session(temp, *d.mainBlockValidator, *d.blockManager);
        DBChecker checker(*d.blockManager, *d.mainBlockValidator, *d.chainIntegrity,
                          (target.scratch->dir() / "node" / "config.json").string());
        RequestRetryScheduler retry(local);
        VelmoraSynchronizer sync(VelmoraSynchronizer::Collaborators{
            d.consensus, addresses, *d.blockManager, *d.txManager, network, *d.epochService, retry, checker,
            *d.nodeConfigurator, session, *d.chainIntegrity, temp, local, *d.clock});
        EpochCatchUp steps(EpochCatchUp::Collaborators{sync, *d.blockManager, *d.epochService, network, session,
                                                       *d.chainIntegrity, d.consensus, *d.nodeConfigurator});
        // The synchronizer and the catch-up steps need each other. The synchronizer is therefore
        // built first and given the steps here, before beginSession.
        sync.attachCatchUp(steps);
        state.ResumeTiming();

        double transfer = 0;
        double validation = 0;
        int pages = 0;
        // Total time runs from here and includes beginSession and the session's own bookkeeping,
        // which belong to no share. The three shares therefore add up to a little less than 1.
        const auto start = bench::SteadyClock::now();
        sync.beginSession(EpochCatchUp::CATCH_UP_MODE, served.blockManager->lastGenesisBlock());
        while (!session.isCompleted()) {
            // The session picks the next page from what it has staged so far, so a page must be
            // added before the next one is asked for.
            const auto [epoch, before] = session.nextPage();
            const auto fetchStart = bench::SteadyClock::now();
            const EpochResponseMessage answer =
                handler.answer(EpochRequestMessage(epoch, session.getSyncMode(), before), std::nullopt);
            // The frame is encoded only to charge its cost to the transfer and is then dropped.
            // The blocks below are converted from the answer itself, so decoding a frame is not
            // part of the figure.
            benchmark::DoNotOptimize(encoder.encodeFrame(answer).size());
            auto blocks = EpochCatchUp::convertToBlocks(answer);
            transfer += bench::secondsSince(fetchStart);
            const auto validateStart = bench::SteadyClock::now();
            // An empty page is refused before add() sees it. A page that is not staged ends the
            // run, since the loop waits for a session that might never complete.
            if (blocks.empty() || session.add(std::move(blocks)) != SyncSession::PageResult::STAGED) {
                state.SkipWithError("a page was not staged");
                return;
            }
            validation += bench::secondsSince(validateStart);
            ++pages;
        }
        const auto commitStart = bench::SteadyClock::now();
        steps.saveBlocks();
        const double commit = bench::secondsSince(commitStart);
        const double total = bench::secondsSince(start);
        // Compared after the clocks are read, so the check costs no measured time. A catch-up that
        // stopped short yields no figures.
        if (d.blockManager->lastBlock()->getHash() != served.blockManager->lastBlock()->getHash()) {
            state.SkipWithError("the catch-up did not reach the serving tip");
            return;
        }

        state.PauseTiming();
        std::vector<std::shared_ptr<Block>> chain;
        for (int64_t e = 1; e <= served.blockManager->lastGenesisBlock()->getEpochIndex(); ++e) {
            // Epoch 1 is left out because the reference ledger already has its first genesis block
            // from seeding.
            if (e > 1) {
                chain.push_back(MessageUtil::ofMessage(
                    MessageUtil::ofBlock(*served.blockManager->findGenesisBlockByEpochIndex(e))));
            }
            // The round trip through the message form rebuilds the blocks, so that the import
            // starts from the same kind of object as the catch-up.
            for (const auto& b : served.blockManager->mainBlocksByEpochIndex(e, SyncMode::FULL)) {
                chain.push_back(MessageUtil::ofMessage(MessageUtil::ofBlock(*b)));
            }
        }
        // add() puts each block on the current tip, so genesis and main blocks have to be in one
        // sequence by height.
        std::sort(chain.begin(), chain.end(),
                  [](const auto& x, const auto& y) { return x->getHeight() < y->getHeight(); });
        const auto importStart = bench::SteadyClock::now();
        // The benchmark's own timer is paused here, so this import counts only through
        // importStart.
        for (const auto& b : chain) reference.ledger->ctx.blockManager->add(b);
        const double import = bench::secondsSince(importStart);
        sync.shutdown();
        retry.shutdown();
        state.ResumeTiming();

        state.counters["blocks_per_s"] = static_cast<double>(kBlocks) / total;
        state.counters["pages"] = pages;
        state.counters["transfer_share"] = transfer / total;
        state.counters["validation_share"] = validation / total;
        state.counters["commit_share"] = commit / total;
        // Below 1 the catch-up beats the import: 3 s against 6 s gives 0.5.
        state.counters["vs_import"] = total / import;
        state.counters["commit_vs_import"] = commit / import;
        const std::string figure = std::string(full ? "catch_up_" : "catch_up_empty_");
        bench::Figures::record(figure + dialectName(dialect), total);
        if (dialect == Dialect::POSTGRESQL) {
            // Reads what the SQLite run of the same kind recorded, full or empty, so that run must
            // come first.
            bench::ratio(state, "sqlite_x", total, bench::Figures::get(figure + "sqlite"));
        }
    }
}

// SQLite is registered ahead of PostgreSQL in each pair because sqlite_x needs its figure. A
// single iteration already covers 2,000 blocks and needs two new ledgers.
BENCHMARK_CAPTURE(catchUp, sqlite, Dialect::SQLITE, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(catchUp, postgresql, Dialect::POSTGRESQL, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(catchUp, empty_sqlite, Dialect::SQLITE, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(catchUp, empty_postgresql, Dialect::POSTGRESQL, false)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace velmora
