/*
 * Drives block production as a chain of one-shot timers: init() arms the first pass, and
 * proceedProductionLoop() runs pass() and then rearm(), which arms the next. A pass goes through
 * its checks in a fixed order and returns at the first that claims the slot, so building a main
 * block comes last. Errors in a pass are logged and do not break the chain. stop() ends it through
 * a flag that rearm() reads before arming.
 */
#include "velmora/component/consensus/BlockProductionScheduler.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "velmora/component/consensus/ConsensusPorts.h"
#include "velmora/component/consensus/PendingBlockHandler.h"
#include "velmora/core/TimerThread.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

namespace {

// a - b, saturated instead of overflowing: timestamps come from stored blocks.
int64_t elapsed(int64_t a, int64_t b) {
    int64_t out = 0;
    // Overflow needs operands of opposite sign, so the sign of b tells the direction: 5 minus the
    // smallest int64_t gives the maximum, and the smallest int64_t minus 1 gives the minimum.
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

}  // namespace

BlockProductionScheduler::BlockProductionScheduler(ConsensusLedger& ledger, PendingBlockHandler& pendingBlockHandler,
                                                   ConsensusSync& sync, ClockStatus clockStatus,
                                                   const ConsensusProperties& consensusProperties, Schedule schedule)
    : ledger_(ledger),
      pendingBlockHandler_(pendingBlockHandler),
      sync_(sync),
      clockStatus_(std::move(clockStatus)),
      consensusProperties_(consensusProperties),
      logger_(Loggers::get("BlockProductionScheduler")),
      schedule_(std::move(schedule)) {
    // With a supplied schedule timer_ stays null, and stop() then works through the flag alone.
    if (!schedule_) {
        timer_ = std::make_unique<TimerThread>("velmora-slots");
        schedule_ = [this](int64_t delayMs, std::function<void()> next) {
            timer_->arm(std::chrono::milliseconds(delayMs), std::move(next));
        };
    }
}

BlockProductionScheduler::~BlockProductionScheduler() { stop(); }

void BlockProductionScheduler::init() {
    const int64_t delay = ledger_.timeToNextTimeSlot();
    schedule_(delay, [this] { proceedProductionLoop(); });
}

void BlockProductionScheduler::stop() {
    // The flag is set before the timer is stopped, so a pass still running sees it in rearm() and
    // arms nothing.
    stopped_.store(true);
    if (timer_) timer_->stop();
}

void BlockProductionScheduler::proceedProductionLoop() noexcept {
    try {
        pass();
    } catch (const std::exception& e) {
        logger_->error("Block creation failure inbound: {}", e.what());
    } catch (...) {
        logger_->error("Block creation failure inbound: null");
    }
    // Reached after a failed pass too, since both handlers above fall through to it.
    rearm();
}

void BlockProductionScheduler::pass() {
    // Only NOT_SYNCHRONIZED blocks the pass; any other clock status lets it go on.
    if (clockStatus_() == ClockSyncStatus::NOT_SYNCHRONIZED) {
        logger_->error("Please set up Time synchronization by the ntp servers");
        return;
    }
    // A certified block that the storage refused comes first; nothing is built at its height meanwhile.
    if (!pendingBlockHandler_.storeCertified()) return;
    const SyncStatus status = sync_.getStatus();
    if (status != SyncStatus::SYNCHRONIZED) {
        logger_->debug("Ledger is {}", toString(status));
        sync_.checkLastBlock();
        return;
    }
    const std::string slotOwner = ledger_.currentSlotOwner();
    const std::string& myKey = ledger_.ownPublicKey();
    const int64_t now = ledger_.now();
    const int64_t stalePeriod = STALE_SLOTS * consensusProperties_.getPeriod();
    const auto tip = ledger_.lastBlock();

    // With a period of 5000 the limit is 15000, and a tip exactly that old is not yet stale. The
    // second condition spaces the re-checks by the same span, so a long silence does not trigger
    // one at each slot.
    if (elapsed(now, tip->getTimestamp()) > stalePeriod && elapsed(now, lastStaleCheck_) > stalePeriod) {
        const auto active = ledger_.promotersPublicKeys();
        // An active promoter, or a node with a genesis block due, carries on despite the stale
        // tip, because returning here would skip the block it may have to make.
        if (std::ranges::find(active, myKey) == active.end() && !ledger_.isGenesisBlockRequired()) {
            // Recorded before the check, so a check that throws also counts towards the spacing.
            lastStaleCheck_ = now;
            logger_->info("No block for 3 slots (local tip #{}); re-checking the tip", tip->getHeight());
            sync_.checkLastBlock();
            return;
        }
    }
    // A due genesis block takes the whole pass, even in this node's own slot. The slot number is
    // reset only once the ledger has accepted the block, as a throw from add() skips the reset.
    if (ledger_.isGenesisBlockRequired()) {
        const auto genesisBlock = ledger_.createGenesisBlock();
        ledger_.add(genesisBlock);
        logger_->debug("Saving genesis block with hash = {}", genesisBlock->getHash());
        pendingBlockHandler_.resetSlotNumber();
        return;
    }
    if (myKey == slotOwner) {
        const auto block = ledger_.createMainBlock();
        pendingBlockHandler_.addBlock(std::make_shared<PendingBlockMessage>(MessageUtil::ofPendingBlock(*block)));
    }
}

void BlockProductionScheduler::rearm() noexcept {
    try {
        // Used when the next slot cannot be computed, so that a passing ledger error delays the
        // loop instead of ending it.
        int64_t delay = RESCHEDULE_FALLBACK_MS;
        try {
            delay = ledger_.timeToNextTimeSlot();
        } catch (const std::exception& e) {
            logger_->error("Could not compute the next slot ({}); retrying in 1000 ms", e.what());
        }
        if (stopped_.load()) {
            logger_->debug("Slot timer stopped (shutdown)");
            return;
        }
        // The schedule runs its callback once, so without this call no further pass would follow.
        schedule_(delay, [this] { proceedProductionLoop(); });
    } catch (const std::exception& e) {
        logger_->error("Could not arm the next slot: {}", e.what());
    } catch (...) {
        logger_->error("Could not arm the next slot");
    }
}

}  // namespace velmora
