// A simulated node's chain in a real SQLite ledger, built as the tests build one: the node's storage, its block
// building, its three check lists and its import (link, slot owner, re-execution, state and receipt roots), so
// that what the engine commits, and what the storage refuses, goes through the node's own code.

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NodeLedger.h"
#include "service/block/Ledger.h"
#include "support/ledger/ScratchDatabase.h"
#include "velmora/component/consensus/LedgerConsensusPorts.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/core/sync/SyncMode.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/Clock.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora::sim {
namespace {

// The engine's calls go through port_, while peer serving and catch-up go straight to the block
// manager of the same ledger_. Stopping drops both objects but keeps scratch_ and tipHeight_,
// which lets start() reopen the same chain.
class SqliteLedger final : public NodeLedger {
public:
    // The base is initialised before key_, so the public key comes from a temporary key made of
    // the same secret. open() must run first in the body, since seeding needs ledger_ and reading
    // the tip needs port_.
    SqliteLedger(SimWorld& world, int index, int nodes, const ConsensusProperties& consensus)
        : NodeLedger(world, index, test::TestKey(secretOf(index)).publicHex()),
          key_(secretOf(index)),
          consensus_(consensus),
          scratch_(test::ScratchDatabase::open(Dialect::SQLITE, "sim-p" + std::to_string(index))) {
        open();
        // Slot s belongs to the producer at (s mod n) - 1 of the list, slot 0 mod n to its last one.
        std::vector<test::TestKey> keys;
        keys.reserve(static_cast<std::size_t>(nodes));
        // With 4 nodes the list holds the keys of nodes 1, 2, 3, 0. Slot 5 gives 5 mod 4 = 1,
        // position 0, which is node 1; slot 8 gives 0, the last position, which is node 0.
        for (int i = 1; i <= nodes; ++i) keys.emplace_back(secretOf(i % nodes));
        // Pointers are taken only once keys is complete, because a vector that reallocates would
        // leave them dangling.
        std::vector<const test::TestKey*> anchors;
        for (const auto& key : keys) anchors.push_back(&key);
        ledger_->seed(anchors);
        tipHeight_ = port_->lastBlock()->getHeight();
    }

    int64_t epochStart() const override { return test::GENESIS_TS; }
    // This and the other forwarding calls throw while the node is down, because port() checks for
    // it.
    int64_t slotNumber(int64_t time) const override { return port().slotNumber(time); }
    bool isInIntermission(int64_t time) const override { return port().isInIntermission(time); }
    int64_t timeToNextTimeSlot() const override { return port().timeToNextTimeSlot(); }
    std::vector<std::string> promotersPublicKeys() const override { return port().promotersPublicKeys(); }
    std::string currentSlotOwner() const override { return port().currentSlotOwner(); }
    std::string slotGridId() const override { return port().slotGridId(); }
    BlockPtr lastBlock() const override { return port().lastBlock(); }
    MainPtr lastMainBlock() const override { return port().lastMainBlock(); }
    bool isGenesisBlockRequired() const override { return port().isGenesisBlockRequired(); }
    GenesisPtr createGenesisBlock() override { return port().createGenesisBlock(); }
    MainPtr createMainBlock() override { return port().createMainBlock(); }
    bool verify(const MainBlock& block, const Block& tip, const MainBlock& lastMainBlock,
                Checks checks) const override {
        return port().verify(block, tip, lastMainBlock, checks);
    }
    const Bytes& ownPrivateKey() const override { return port().ownPrivateKey(); }

    // The engine's commit: the node's import, then the invariants see it when it moved the tip.
    void add(const BlockPtr& block) override {
        try {
            port().add(block);
        } catch (const std::exception& e) {
            // The refusal is reported before the exception goes on to the engine; tipHeight_ keeps
            // its old value.
            world_.commitRefused(index_, *block, e.what());
            throw;
        }
        const auto tip = port().lastBlock();
        tipHeight_ = tip->getHeight();
        const auto main = std::dynamic_pointer_cast<MainBlock>(block);
        // A block that was accepted without becoming the tip is not reported, nor is one that is
        // not a main block.
        if (main != nullptr && tip->getHash() == block->getHash()) world_.engineCommitted(index_, *main);
    }

    int64_t tipHeight() const override { return tipHeight_; }

    std::string hashAt(int64_t height) const override {
        const auto found = ledger().ctx.blockManager->allByHeightIn({height});
        return found.empty() ? std::string() : found.front()->getHash();
    }

    std::vector<BlockPtr> blocksAbove(int64_t height) const override {
        std::vector<BlockPtr> out;
        for (const auto& block : ledger().ctx.blockManager->mainBlocksByEpochIndex(1, SyncMode::FULL)) {
            // The round trip through the message form yields a separate object, so the receiving
            // node shares no block instance with this one.
            if (block->getHeight() > height) out.push_back(MessageUtil::ofMessage(MessageUtil::ofBlock(*block)));
        }
        std::ranges::sort(out, [](const BlockPtr& a, const BlockPtr& b) { return a->getHeight() < b->getHeight(); });
        return out;
    }

    // Bypasses add(), so a caught-up block is never reported to the world as an engine commit. If
    // the import throws, tipHeight_ stays as it was.
    void store(const BlockPtr& block) override {
        ledger().ctx.blockManager->add(block);
        tipHeight_ = port().lastBlock()->getHeight();
    }

    // Does nothing while the node is down; open() calls it again so that a restarted ledger gets
    // the current time.
    void follow() override {
        if (ledger_) ledger_->ctx.clock->setFixed(now());
    }

    void stop() override {
        // The port goes first because it was built on objects that belong to the ledger's context.
        port_.reset();
        ledger_.reset();
    }

    void start() override {
        // The database must be connected again before open() hands it to the new ledger. Nothing
        // is seeded here: the chain is what the storage kept.
        scratch_->connect();
        open();
    }

private:
    void open() {
        ledger_ = std::make_unique<test::Ledger>(scratch_->db(), consensus_, key_, scratch_->dir() / "node");
        LedgerContext& ctx = ledger_->ctx;
        port_ = std::make_unique<LedgerConsensusPort>(*ctx.clock, *ctx.epochService, *ctx.blockManager,
                                                      *ctx.mainBlockValidator, *ctx.nodeKeyHolder);
        follow();
    }
    const test::Ledger& ledger() const {
        // Turns a read during downtime into a clear failure instead of a null dereference.
        if (!ledger_) throw std::logic_error("the ledger of a node that is down was read");
        return *ledger_;
    }
    LedgerConsensusPort& port() const {
        if (!port_) throw std::logic_error("the ledger of a node that is down was read");
        return *port_;
    }

    test::TestKey key_;
    const ConsensusProperties& consensus_;
    // Declared before ledger_ and port_ so that it is destroyed after them, as the ledger works on
    // its database.
    std::unique_ptr<test::ScratchDatabase> scratch_;
    std::unique_ptr<test::Ledger> ledger_;
    std::unique_ptr<LedgerConsensusPort> port_;
    // Refreshed after seeding, add() and store(), and left alone by stop(), so tipHeight() can
    // answer without an open ledger.
    int64_t tipHeight_ = 0;
};

}  // namespace

// The result keeps references to world and consensus, so both must outlive it; consensus is read
// again at each start(). The world must already answer time(), which the constructor uses to set
// the clock.
std::unique_ptr<NodeLedger> openSqliteLedger(SimWorld& world, int index, int nodes,
                                             const ConsensusProperties& consensus) {
    return std::make_unique<SqliteLedger>(world, index, nodes, consensus);
}

}  // namespace velmora::sim
