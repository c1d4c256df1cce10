/*
 * Runs this node's part in a two-stage vote on one block per time slot. A proposal enters at
 * addBlock(), gets a PREPARE vote in castPrepare(), a COMMIT vote in checkPreVote() once a quorum
 * stands, and is stored through checkCommits() and commitCertified(). Certificates join the same
 * path with their signer count in place of the tally. Slot state is emptied by reset() when
 * enterSlot() moves forward; the lock, the best certificate and earlier blocks belong to the
 * height and are renewed by followHeight(). Entry points take mutex_ and the inner steps rely on
 * it.
 */
#include "velmora/component/consensus/PendingBlockHandler.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "velmora/component/consensus/BlockProductionScheduler.h"
#include "velmora/component/consensus/ConsensusPorts.h"
#include "velmora/component/consensus/OwnVoteRecord.h"
#include "velmora/db/StorageException.h"
#include "velmora/entity/block/Block.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/enum/DictionaryUtils.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/Mutex.h"
#include "velmora/util/SlotUtil.h"

namespace velmora {

namespace {

constexpr int32_t kPrepare = BlockApprovalStage(BlockApprovalStage::PREPARE).getId();
constexpr int32_t kCommit = BlockApprovalStage(BlockApprovalStage::COMMIT).getId();

// a - b, saturated instead of overflowing: timestamps come from stored blocks.
int64_t elapsed(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        // The sign of b tells the direction: with a = 1 and b the smallest int64, the true
        // difference is too large and becomes the maximum; subtracting a positive b can overflow
        // only downwards.
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

// Clears the operation's slot grid however the operation ends.
struct GridScope {
    // Refers to the handler's own operationGrid_. A grid left behind there would make a later vote
    // be recorded under an epoch that may have ended.
    std::optional<std::string>& grid;
    ~GridScope() { grid.reset(); }
};

}  // namespace

PendingBlockHandler::PendingBlockHandler(ConsensusLedger& ledger, NetworkApiService& network, ConsensusSync& sync,
                                         const ConsensusProperties& consensusProperties,
                                         EquivocationSink& equivocations, OwnVoteRecord& ownVotes)
    : ledger_(ledger),
      network_(network),
      sync_(sync),
      consensusProperties_(consensusProperties),
      equivocations_(equivocations),
      ownVotes_(ownVotes),
      syncGuard_(sync),
      logger_(Loggers::get("PendingBlockHandler")) {}

// Stage 2 and key "ab" give "2:ab", so the PREPARE and the COMMIT vote of one producer sit side by
// side in a map instead of replacing each other.
std::string PendingBlockHandler::voteKey(int32_t stageId, const std::string& publicKey) {
    return std::to_string(stageId) + ":" + publicKey;
}

// ---- Slot entry

bool PendingBlockHandler::enterSlot(int64_t slot) {
    // Slots only move forward here. At slot 7, a call with 6 returns false and changes nothing, 7
    // returns true and keeps the state, and 8 clears the slot state and enters the new slot.
    if (slot < timeSlotNumber_) return false;
    if (slot > timeSlotNumber_) {
        timeSlotNumber_ = slot;
        reset();
        // A block certified at this height and not committed: its block and certificate go out once a slot, so
        // that the next owner re-proposes it and the nodes bound to it learn of higher certificates.
        if (best_ && best_->block->getHeight() == height_ && isActivePromoter()) {
            network_.broadcast(best_->block);
            network_.broadcast(std::make_shared<QuorumCertificateMessage>(best_->certificate));
        }
        // Has to follow reset(): the parked votes are counted into the emptied tracker, and
        // clearing afterwards would lose them.
        replayAheadVotes(slot);
    }
    return true;
}

// Drops what belongs to one slot. lock_, best_, certifiedSlots_, the earlier blocks and
// certificates, aheadVotes_ and observable_ stay, because a later slot still needs them to
// re-propose or commit a block. timeSlotNumber_ is left to the caller.
void PendingBlockHandler::reset() {
    earlyCertificates_.clear();
    stage_ = BlockApprovalStage::IDLE;
    voteTracker_.reset();
    relayMemory_.reset();
    firstVoteByPromoter_.clear();
    certifiedStages_.clear();
    forwardedCerts_.clear();
    pendingBlocks_.clear();
    blockAddedFlag_ = false;
    reproposals_.clear();
    slotPrepareCertificate_.reset();
}

// ---- The height: lock, certificates and proposals of earlier slots

void PendingBlockHandler::followHeight() {
    // Comes before the height test because loading a lock sets height_ to -1, which forces the
    // rest of this method to run and lets the lock compete for best_.
    loadLock();
    // The height being voted on is one above the tip: with the tip at 41 it is 42. As long as the
    // tip stays, the state below is kept across slots.
    const int64_t height = ledger_.lastBlock()->getHeight() + 1;
    if (height == height_) return;
    height_ = height;
    if (best_ && best_->block->getHeight() != height) best_.reset();
    // After a restart best_ is empty, so the lock read from disk supplies it. A certificate of a
    // later slot that is already held wins over the lock.
    if (lock_ && lock_->block->getHeight() == height && (!best_ || best_->slot < lock_->slot)) best_ = lock_;
    certifiedSlots_.clear();
    if (best_) certifiedSlots_[best_->block->getHash()] = best_->slot;
    earlierBlocks_.clear();
    earlierCertificates_.clear();
    relayedEarlier_.clear();
}

// The grid is looked at again when a proposal comes (which reads it anyway); a lock of another grid is of a lower
// height, which the height checks set aside.
void PendingBlockHandler::loadLock() {
    if (lockGrid_ && !operationGrid_) return;
    const std::string grid = operationGrid_ ? *operationGrid_ : ledger_.slotGridId();
    // The record is read once per grid. A grid without a stored lock is remembered as well, with
    // lock_ empty.
    if (lockGrid_ == grid) return;
    lockGrid_ = grid;
    lock_.reset();
    const auto stored = ownVotes_.lock(grid);
    if (!stored) return;
    auto block = std::make_shared<PendingBlockMessage>();
    ByteBuffer body(ByteUtils::fromHexString(stored->block));
    block->read(body);
    std::vector<SignedVote> votes;
    // Stops at the shorter list, so a key without a signature, or the reverse, is not paired.
    for (std::size_t i = 0; i < stored->publicKeys.size() && i < stored->signatures.size(); ++i) {
        votes.emplace_back(stored->publicKeys[i], stored->signatures[i]);
    }
    lock_ = Certified{
        stored->slot, block,
        QuorumCertificateMessage::of(QuorumCertificate(kPrepare, stored->hash, stored->slot, std::move(votes)))};
    height_ = -1;  // the height state is read again with the lock
}

// A node bound to a block at this height PREPARE-votes only that block, or one whose PREPARE certificate, of a slot
// before this one, is of a later slot than the lock.
bool PendingBlockHandler::mayPrepare(const Proposal& block) const {
    if (!lock_ || lock_->block->getHeight() != block->getHeight()) return true;
    if (lock_->block->getHash() == block->getHash()) return true;
    // With a lock of slot 10 on A and the node now in slot 13, block B may be voted for if its
    // certificate is of slot 11 or 12. One of slot 9 is older than the lock, and one of slot 13 is
    // not from an earlier slot.
    const auto it = certifiedSlots_.find(block->getHash());
    return it != certifiedSlots_.end() && it->second > lock_->slot && it->second < timeSlotNumber_;
}

void PendingBlockHandler::noteCertified(const Proposal& block, const QuorumCertificateMessage& certificate) {
    // Callers may pass the result of findHeld() directly: a null block is ignored, as are a block
    // of another height and a COMMIT certificate.
    if (block == nullptr || block->getHeight() != height_ || certificate.getStageId() != kPrepare) return;
    auto [it, fresh] = certifiedSlots_.try_emplace(block->getHash(), certificate.getSlot());
    // Keeps the highest slot per block: after a certificate of slot 5, a late one of slot 3 leaves
    // 5 in place. best_ likewise changes only for a strictly later slot, so the first certificate
    // of a slot stays.
    if (!fresh) it->second = std::max(it->second, certificate.getSlot());
    if (!best_ || certificate.getSlot() > best_->slot) best_ = Certified{certificate.getSlot(), block, certificate};
}

void PendingBlockHandler::keepEarlier(const Proposal& block) {
    if (block->getHeight() != height_) return;
    if (std::ranges::any_of(earlierBlocks_, [&](const Proposal& held) { return *held == *block; })) return;
    // Stored before the waiting certificates are handled, because handleEarlierCertificate() looks
    // the block up with findHeld() and would park them again if it were not there. Past the bound,
    // the oldest block goes.
    earlierBlocks_.push_back(block);
    if (earlierBlocks_.size() > MAX_EARLIER) earlierBlocks_.erase(earlierBlocks_.begin());
    // The matching certificates are taken out into their own list first, since handling one can
    // change earlierCertificates_ while it would still be walked.
    std::vector<QuorumCertificateMessage> waiting;
    std::erase_if(earlierCertificates_, [&](const QuorumCertificateMessage& certificate) {
        if (certificate.getHash() != block->getHash()) return false;
        waiting.push_back(certificate);
        return true;
    });
    for (const auto& certificate : waiting) handleEarlierCertificate(certificate);
}

// Looks beyond pendingBlocks_, which is emptied at a slot change, into the places that outlive a
// slot: earlier blocks, the lock, the best certificate and the last fully checked block. Returns
// null when none has the hash, and callers test for that.
PendingBlockHandler::Proposal PendingBlockHandler::findHeld(const std::string& hash) const {
    if (auto held = findPending(hash)) return held;
    for (const auto& held : earlierBlocks_) {
        if (held->getHash() == hash) return held;
    }
    for (const auto* certified : {&lock_, &best_}) {
        if (*certified && (*certified)->block->getHash() == hash) return (*certified)->block;
    }
    if (observable_ != nullptr && observable_->getHash() == hash) return observable_;
    return nullptr;
}

// The owner of this slot PREPARE-voted a block certified in an earlier slot at this height: its re-proposal,
// taken in place of a new block.
void PendingBlockHandler::tryReproposal() {
    if (blockAddedFlag_) return;
    const auto vote = firstVoteByPromoter_.find(voteKey(kPrepare, ledger_.currentSlotOwner()));
    if (vote == firstVoteByPromoter_.end()) return;
    const std::string& hash = vote->second.getHash();
    // A block is taken up as a re-proposal once per slot. The mark is set below before
    // castPrepare() runs, because that call can replay certificates which lead back to this
    // method.
    if (reproposals_.contains(hash)) return;
    const auto certified = certifiedSlots_.find(hash);
    // The certificate must be older than the current slot: in slot 20 one of slot 19 counts, while
    // one of slot 20 belongs to the vote that is still going on.
    if (certified == certifiedSlots_.end() || certified->second >= timeSlotNumber_) return;
    const Proposal block = findHeld(hash);
    if (block == nullptr || block->getHeight() != height_) return;
    reproposals_.insert(hash);
    if (findPending(hash) == nullptr) pendingBlocks_.push_back(block);
    castPrepare(block);
}

void PendingBlockHandler::replayAheadVotes(int64_t slot) {
    if (aheadVotes_.empty()) return;
    // Votes for the entered slot are copied out and the list is trimmed before counting starts. On
    // entering slot 8, votes for 8 are counted, those for 7 or less are dropped, and those for 9
    // stay.
    std::vector<BlockApprovalMessage> taken;
    for (const auto& [key, vote] : aheadVotes_) {
        if (vote.getSlot() == slot) taken.push_back(vote);
    }
    std::erase_if(aheadVotes_, [slot](const auto& entry) { return entry.second.getSlot() <= slot; });
    for (const auto& vote : taken) {
        // Only votes of the two voting stages are parked; anything else is skipped rather than counted.
        if (vote.getStageId() != kPrepare && vote.getStageId() != kCommit) continue;
        tally(vote);
    }
}

// ---- Proposals

void PendingBlockHandler::addBlock(const Proposal& proposed) {
    syncGuard_.annotated();
    const LockGuard lock(mutex_);
    const GridScope gridScope{operationGrid_};
    // Read once for the whole call. A genesis block added further down changes the ledger's grid,
    // but ownVote() still files the vote under the grid that goes with the slot number taken here.
    operationGrid_ = ledger_.slotGridId();
    const int64_t clockSlot = ledger_.slotNumber(ledger_.now());
    // One slot of lead is tolerated: bookkeeping at 12 stands with the clock at 11 and is reset
    // with the clock at 10. Slot numbers count from the epoch genesis, so they can fall when a new
    // one arrives. The first test keeps clockSlot + 1 from overflowing.
    if (clockSlot < std::numeric_limits<int64_t>::max() && timeSlotNumber_ > clockSlot + 1) {
        logger_->warn("Slot bookkeeping (#{}) is ahead of the clock (#{}) \u2014 resetting it", timeSlotNumber_,
                      clockSlot);
        timeSlotNumber_ = 0;
    }
    // Must run before enterSlot(), which compares best_ with height_ to decide whether to send the
    // certified block out again.
    followHeight();
    if (!enterSlot(clockSlot)) return;
    if (blockAddedFlag_) return;
    Proposal block = proposed;
    // This node's own new block gives way to the block of the highest PREPARE certificate at the height.
    if (stage_ == BlockApprovalStage::IDLE && block->getPublicKey() == ledger_.ownPublicKey() && best_ &&
        best_->block->getHeight() == block->getHeight() &&
        best_->block->getPreviousHash() == block->getPreviousHash() && best_->slot < timeSlotNumber_ &&
        best_->block->getHash() != block->getHash()) {
        logger_->info("Re-proposing block #{} {} of the PREPARE certificate of slot #{} in slot #{}",
                      best_->block->getHeight(), best_->block->getHash(), best_->slot, timeSlotNumber_);
        block = best_->block;
        // Marks the older block as this slot's proposal. Its timestamp, and perhaps its producer,
        // are of an earlier slot, so the owner test below would turn it away.
        reproposals_.insert(block->getHash());
        // Uses the key format of handleEarlierCertificate(), so the same certificate coming back
        // from a peer is not broadcast a second time.
        relayedEarlier_.insert(std::to_string(kPrepare) + ":" + block->getHash() + ":" + std::to_string(best_->slot));
        network_.broadcast(std::make_shared<QuorumCertificateMessage>(best_->certificate));
    }
    if (std::ranges::any_of(pendingBlocks_, [&](const Proposal& held) { return *held == *block; })) return;
    pendingBlocks_.push_back(block);

    auto tip = ledger_.lastBlock();
    // A parent other than the tip can mean that the proposal builds on an epoch genesis this node
    // has not made yet. If making it fails, the block is judged against the tip as it is.
    if (block->getPreviousHash() != tip->getHash() && ledger_.isGenesisBlockRequired()) {
        try {
            ledger_.add(ledger_.createGenesisBlock());
        } catch (const std::exception& e) {
            logger_->warn("Could not mint the due epoch genesis: {}", e.what());
        }
        tip = ledger_.lastBlock();
    }
    // The tip can be a genesis block, for which the cast gives null; the validator needs the last
    // main block as well as the tip.
    auto lastMain = std::dynamic_pointer_cast<MainBlock>(tip);
    if (lastMain == nullptr) lastMain = ledger_.lastMainBlock();

    const std::string owner = ledger_.currentSlotOwner();
    const auto record = MessageUtil::ofMessage(*block);
    // The slot's proposal: the owner's block of this slot (by its own timestamp), or the owner's re-proposal.
    const bool slotProposal =
        reproposals_.contains(block->getHash()) ||
        (block->getPublicKey() == owner && ledger_.slotNumber(block->getTimestamp()) >= timeSlotNumber_);
    // Such a block gets no vote as a new proposal. It can still be voted for through
    // tryReproposal(), when the owner's PREPARE vote names it and a certificate of an earlier slot
    // covers it.
    if (!slotProposal) {
        if (block->getPublicKey() != owner) {
            if (recheckTipOffGrid(block, *tip, *lastMain, clockSlot, owner)) return;
            logger_->warn("Ignoring pending block {} from {}: slot owner is {}", LogText::sanitize(block->getHash()),
                          LogText::sanitize(block->getPublicKey()), owner);
        }
        removePending(block);
        // Perhaps a block of an earlier slot that a later owner re-proposes: kept, bounded, at this height.
        if (block->getHeight() == height_ && sync_.isInSync(*record) &&
            ledger_.verify(*record, *tip, *lastMain, ConsensusLedger::Checks::LIGHT)) {
            keepEarlier(block);
            tryReproposal();
        }
        return;
    }
    // With the tip at 41, block 42 goes on to the checks below and block 43 means this node is
    // behind. Signature and hash are checked first, so that a block failing them does not start a
    // tip check.
    if (block->getHeight() > tip->getHeight() + 1) {
        if (!ledger_.verify(*record, *tip, *lastMain, ConsensusLedger::Checks::AUTHENTICITY)) {
            removePending(block);
            return;
        }
        logger_->warn("Pending block #{} {} is ahead of the local tip #{} {}; re-checking the tip", block->getHeight(),
                      LogText::sanitize(block->getHash()), tip->getHeight(), tip->getHash());
        removePending(block);
        sync_.checkLastBlock(block->getHeight());
        return;
    }
    if (!sync_.isInSync(*record)) {
        logger_->warn("Ignoring pending block #{} {}: it does not extend the local tip #{} {}", block->getHeight(),
                      LogText::sanitize(block->getHash()), tip->getHeight(), tip->getHash());
        removePending(block);
        return;
    }
    if (!ledger_.verify(*record, *tip, *lastMain, ConsensusLedger::Checks::LIGHT)) {
        removePending(block);
        return;
    }

    // Kept for the height as well, since pendingBlocks_ is emptied with the slot and a later owner
    // may re-propose this block.
    keepEarlier(block);
    castPrepare(block);
}

void PendingBlockHandler::castPrepare(const Proposal& block) {
    // The stage leaves IDLE with the first PREPARE vote, so later proposals in the slot get none
    // from this node.
    if (stage_ != BlockApprovalStage::IDLE || !isActivePromoter()) return;
    if (!mayPrepare(block)) {
        logger_->warn("Not voting PREPARE for {} in slot #{}: this node is bound to {} of slot #{}",
                      LogText::sanitize(block->getHash()), timeSlotNumber_, lock_->block->getHash(), lock_->slot);
        return;
    }
    // The vote is on disk once this returns a value. On a refusal the stage stays IDLE and nothing
    // is sent.
    const auto vote = ownVote(kPrepare, block->getHash());
    if (!vote) return;
    stage_ = BlockApprovalStage::PREPARE;
    voteTracker_.recordPrepare(vote->getPublicKey(), vote->getHash());
    // Certificates are built from this map and not from the tracker, so the node's own vote has to
    // be in both.
    firstVoteByPromoter_.insert_or_assign(voteKey(kPrepare, vote->getPublicKey()), *vote);
    forward(*vote);
    network_.broadcast(block);
    // Votes of other producers may have come before the block, in which case this node's vote can
    // complete the quorum at once.
    checkPreVote(voteTracker_.prepareCount(block->getHash()), *vote);

    // Certificates that came before their block waited for this point. Those for this block are
    // copied out and the list is cleared before the replay, because handleCertificateLocked() can
    // add to it.
    std::vector<QuorumCertificateMessage> replay;
    for (const auto& certificate : earlyCertificates_) {
        if (certificate.getHash() == block->getHash()) replay.push_back(certificate);
    }
    earlyCertificates_.clear();
    for (const auto& certificate : replay) handleCertificateLocked(certificate);
}

// A node that missed the last block of an epoch keeps the old epoch's slot grid, so every proposal of the new
// epoch fails the slot-owner test before the height test could notice the node is behind; the slot loop leaves
// active producers alone. A genuine proposal of an active producer far above a stale tip re-checks the tip, at most
// once per slot. While the network commits, a node in step never has such a tip.
bool PendingBlockHandler::recheckTipOffGrid(const Proposal& block, const Block& tip, const MainBlock& lastMain,
                                            int64_t clockSlot, const std::string& owner) {
    // The result tells addBlock() whether the block has been dealt with: true ends its handling,
    // false lets the usual path log it and perhaps keep it.
    if (block->getHeight() <= tip.getHeight() + 1) return false;
    int64_t staleLimit = 0;
    // A product too large for int64 becomes the maximum, which no elapsed time exceeds, so the tip
    // then counts as fresh.
    if (__builtin_mul_overflow(BlockProductionScheduler::STALE_SLOTS, consensusProperties_.getPeriod(), &staleLimit)) {
        staleLimit = std::numeric_limits<int64_t>::max();
    }
    if (elapsed(ledger_.now(), tip.getTimestamp()) <= staleLimit) return false;
    auto slot = std::make_pair(operationGrid_.value_or(std::string()), clockSlot);
    if (offGridRecheck_ == slot || !isActive(block->getPublicKey())) return false;
    removePending(block);
    if (!ledger_.verify(*MessageUtil::ofMessage(*block), tip, lastMain, ConsensusLedger::Checks::AUTHENTICITY)) {
        return true;
    }
    // Noted after the signature and hash check, so a block that fails it does not use up the one
    // tip check of the slot.
    offGridRecheck_ = std::move(slot);
    logger_->warn(
        "Pending block #{} {} from {} (slot owner here is {}) is ahead of the local tip #{} {}; "
        "re-checking the tip",
        block->getHeight(), LogText::sanitize(block->getHash()), LogText::sanitize(block->getPublicKey()), owner,
        tip.getHeight(), tip.getHash());
    sync_.checkLastBlock(block->getHeight());
    return true;
}

PendingBlockHandler::Proposal PendingBlockHandler::findPending(const std::string& hash) const {
    for (const auto& held : pendingBlocks_) {
        if (held->getHash() == hash) return held;
    }
    return nullptr;
}

void PendingBlockHandler::removePending(const Proposal& block) {
    // Compares the blocks and not the pointers, as the same proposal can arrive in separate
    // messages.
    const auto it = std::ranges::find_if(pendingBlocks_, [&](const Proposal& held) { return *held == *block; });
    if (it != pendingBlocks_.end()) pendingBlocks_.erase(it);
}

std::pair<std::shared_ptr<Block>, std::shared_ptr<MainBlock>> PendingBlockHandler::tipAndLastMain() const {
    auto tip = ledger_.lastBlock();
    auto lastMain = std::dynamic_pointer_cast<MainBlock>(tip);
    if (lastMain == nullptr) lastMain = ledger_.lastMainBlock();
    return {std::move(tip), std::move(lastMain)};
}

// ---- Votes

void PendingBlockHandler::handleApproveMessage(const BlockApprovalMessage& message) {
    syncGuard_.annotated();
    const LockGuard lock(mutex_);
    // Membership is tested before the signature, which costs more, and both before the vote can
    // move the slot or touch the tallies.
    if (!message.getSignature() || !isActive(message.getPublicKey()) || !isValidApprovalSignature(message)) return;
    followHeight();
    const int64_t clockSlot = ledger_.slotNumber(ledger_.now());
    if (!SlotUtil::isPlausibleSlot(message.getSlot(), clockSlot)) {
        const auto stage = DictionaryUtils::valueOf<BlockApprovalStage>(message.getStageId());
        logger_->warn("Ignoring {} vote of {} for slot #{}: the local clock is at slot #{}", stage.name(),
                      message.getPublicKey().substr(0, 10), message.getSlot(), clockSlot);
        return;
    }
    // The sender's clock may run slightly ahead. With the local clock at 10, a plausible vote for
    // 11 is parked and counted when slot 11 is entered. One vote per stage and producer is held,
    // and the first stays.
    if (message.getSlot() > clockSlot) {
        if (message.getStageId() != kPrepare && message.getStageId() != kCommit) return;
        const std::string key = voteKey(message.getStageId(), message.getPublicKey());
        const bool parked = std::ranges::any_of(aheadVotes_, [&](const auto& entry) { return entry.first == key; });
        if (!parked) aheadVotes_.emplace_back(key, message);
        return;
    }
    // The vote's slot is at most the clock's here, so a vote cannot push the bookkeeping past the
    // clock. A vote for a slot already left is dropped.
    if (!enterSlot(message.getSlot())) return;
    tally(message);
}

void PendingBlockHandler::tally(const BlockApprovalMessage& vote) {
    if (blockAddedFlag_) return;
    // No votes are counted in the intermission; what was decided just before it is carried over by
    // certificates instead.
    if (ledger_.isInIntermission(ledger_.now())) return;
    const auto stage = DictionaryUtils::valueOf<BlockApprovalStage>(vote.getStageId());
    switch (stage) {
        case BlockApprovalStage::PREPARE:
            handlePreVote(vote);
            return;
        case BlockApprovalStage::COMMIT:
            handleCommit(vote);
            return;
        case BlockApprovalStage::IDLE:
            break;
    }
    throw std::invalid_argument("Unacceptable message type");
}

void PendingBlockHandler::handlePreVote(const BlockApprovalMessage& vote) {
    // Once the PREPARE quorum has been passed, further PREPARE votes of the slot have nothing left
    // to decide.
    if (stage_ == BlockApprovalStage::COMMIT) return;
    // Tested again although handleApproveMessage() did so: a vote replayed from aheadVotes_ was
    // tested in an earlier slot, and the active set may have changed since.
    if (!isActive(vote.getPublicKey()) || !isValidApprovalSignature(vote)) return;
    // A node outside the active set passes PREPARE votes on without counting them; it reaches this
    // quorum through a certificate.
    if (!isActivePromoter()) {
        forward(vote);
        return;
    }
    switch (voteTracker_.recordPrepare(vote.getPublicKey(), vote.getHash())) {
        case SlotVoteTracker::Outcome::RECORDED:
            firstVoteByPromoter_.insert_or_assign(voteKey(vote.getStageId(), vote.getPublicKey()), vote);
            forward(vote);
            checkPreVote(voteTracker_.prepareCount(vote.getHash()), vote);
            // If the quorum is not reached yet, this vote may be the slot owner's, naming a block
            // certified earlier.
            if (stage_ == BlockApprovalStage::IDLE) tryReproposal();
            return;
        case SlotVoteTracker::Outcome::DUPLICATE:
            return;
        case SlotVoteTracker::Outcome::EQUIVOCATION:
            logger_->warn("Equivocation: promoter {} PREPARE-voted a second block {} this slot", vote.getPublicKey(),
                          LogText::sanitize(vote.getHash()));
            captureEquivocation(vote.getPublicKey(), vote);
            return;
    }
}

void PendingBlockHandler::checkPreVote(int32_t count, const BlockApprovalMessage& vote) {
    // The count is either the local tally or the number of signers of a verified certificate, so a
    // node that saw few votes itself can still go on.
    if (count < quorum()) return;
    const Proposal proposal = findHeld(vote.getHash());
    const std::string owner = ledger_.currentSlotOwner();
    // The slot's proposal: the owner's new block, or a block certified in an earlier slot at this height.
    if (proposal == nullptr || (proposal->getPublicKey() != owner && !certifiedSlots_.contains(proposal->getHash()))) {
        return;
    }
    const auto [tip, lastMain] = tipAndLastMain();
    // The costly check with re-execution waits until a quorum stands behind the block. If it
    // fails, the stage does not advance and no COMMIT vote follows.
    if (!ledger_.verify(*MessageUtil::ofMessage(*proposal), *tip, *lastMain, ConsensusLedger::Checks::FULL)) return;
    if (findPending(proposal->getHash()) == nullptr) pendingBlocks_.push_back(proposal);
    observable_ = proposal;
    stage_ = BlockApprovalStage::COMMIT;
    // Sent before this node's own COMMIT vote. It also stores the certificate that
    // prepareCertificate() returns below.
    emitCertificate(kPrepare, vote.getHash());
    if (!isActivePromoter()) return;
    // A COMMIT vote only on a PREPARE certificate of this slot; it binds the node to the block from then on.
    const auto certificate = prepareCertificate(vote.getHash());
    if (!certificate) return;
    const Certified lock{timeSlotNumber_, proposal, *certificate};
    // The record writes vote and lock together before it returns, and lock_ changes only
    // afterwards. A refused vote therefore leaves the old binding in force.
    const auto own = ownVote(kCommit, vote.getHash(), &lock);
    if (!own) return;
    lock_ = lock;
    noteCertified(proposal, *certificate);
    voteTracker_.recordCommit(own->getPublicKey(), own->getHash());
    firstVoteByPromoter_.insert_or_assign(voteKey(kCommit, own->getPublicKey()), *own);
    forward(*own);
}

// Unlike PREPARE votes, these are counted on a node outside the active set too, so it can commit
// from the votes it hears.
void PendingBlockHandler::handleCommit(const BlockApprovalMessage& vote) {
    if (!isActive(vote.getPublicKey()) || !isValidApprovalSignature(vote)) return;
    switch (voteTracker_.recordCommit(vote.getPublicKey(), vote.getHash())) {
        case SlotVoteTracker::Outcome::RECORDED:
            firstVoteByPromoter_.insert_or_assign(voteKey(vote.getStageId(), vote.getPublicKey()), vote);
            forward(vote);
            checkCommits(voteTracker_.commitCount(vote.getHash()), vote);
            return;
        case SlotVoteTracker::Outcome::DUPLICATE:
            return;
        case SlotVoteTracker::Outcome::EQUIVOCATION:
            logger_->warn("Equivocation: promoter {} COMMIT-voted a second block {} this slot", vote.getPublicKey(),
                          LogText::sanitize(vote.getHash()));
            captureEquivocation(vote.getPublicKey(), vote);
            return;
    }
}

// Once a stage has its certificate, single votes are no longer passed on, as the certificate
// carries the quorum in one message.
void PendingBlockHandler::forward(const BlockApprovalMessage& vote) {
    if (!vote.getSignature()) return;
    if (certifiedStages_.contains(vote.getStageId())) return;
    if (!voteTracker_.shouldForward(*vote.getSignature())) return;
    if (!relayMemory_.shouldRelay(vote)) return;
    network_.broadcast(std::make_shared<BlockApprovalMessage>(vote));
}

void PendingBlockHandler::captureEquivocation(const std::string& publicKey, const BlockApprovalMessage& vote) {
    // An entry is written when a producer's vote is recorded, and the equivocation branches do not
    // replace it, so this is the first vote. The report needs both signatures, one slot and two
    // different hashes.
    const auto it = firstVoteByPromoter_.find(voteKey(vote.getStageId(), publicKey));
    if (it == firstVoteByPromoter_.end()) return;
    const BlockApprovalMessage& first = it->second;
    if (!first.getSignature() || !vote.getSignature()) return;
    if (first.getSlot() == vote.getSlot() && first.getHash() != vote.getHash()) {
        equivocations_.report(publicKey, vote.getSlot(), vote.getStageId(), first.getHash(), *first.getSignature(),
                              vote.getHash(), *vote.getSignature());
    }
}

std::optional<BlockApprovalMessage> PendingBlockHandler::ownVote(int32_t stageId, const std::string& hash,
                                                                 const Certified* lock) {
    BlockApprovalMessage vote(stageId, hash, ledger_.ownPublicKey(), timeSlotNumber_);
    // Outside addBlock() no grid is held for the operation, so the ledger is asked for the current
    // one.
    const std::string grid = operationGrid_ ? *operationGrid_ : ledger_.slotGridId();
    std::optional<OwnVoteRecord::Lock> stored;
    if (lock != nullptr) {
        // The block is stored in its wire form, which loadLock() reads back after a restart.
        ByteBuffer body;
        lock->block->write(body);
        stored = OwnVoteRecord::Lock{lock->block->getHeight(),
                                     lock->slot,
                                     lock->block->getHash(),
                                     ByteUtils::toHexString(body.readSpan(body.readableBytes())),
                                     lock->certificate.getPublicKeys(),
                                     lock->certificate.getSignatures()};
    }
    // Must come before signing: a signature made first could leave the node without a record of it
    // if the process stopped in between.
    if (!ownVotes_.admit(grid, timeSlotNumber_, stageId, hash, stored ? &*stored : nullptr)) {
        logger_->warn("Not voting {} for {} in slot #{}: this node signed another block for it, or a later slot",
                      BlockApprovalStage(static_cast<BlockApprovalStage::Value>(stageId)).name(),
                      LogText::sanitize(hash), timeSlotNumber_);
        return std::nullopt;
    }
    vote.setSignature(ledger_.signDigest(HashUtils::sha256(vote.getBytes())));
    return vote;
}

bool PendingBlockHandler::isValidApprovalSignature(const BlockApprovalMessage& vote) const {
    if (!vote.getSignature()) return false;
    return ledger_.isValidSignature(HashUtils::sha256(vote.getBytes()), *vote.getSignature(), vote.getPublicKey());
}

bool PendingBlockHandler::isActive(const std::string& publicKey) const {
    const auto active = ledger_.promotersPublicKeys();
    return std::ranges::find(active, publicKey) != active.end();
}

bool PendingBlockHandler::isActivePromoter() const { return isActive(ledger_.ownPublicKey()); }

// Follows the active set at the time of the call, so the threshold moves with it.
int32_t PendingBlockHandler::quorum() const {
    return ConsensusProperties::bftQuorum(static_cast<int32_t>(ledger_.promotersPublicKeys().size()));
}

// ---- Certificates and the commit

void PendingBlockHandler::handleCertificate(const QuorumCertificateMessage& message) {
    syncGuard_.annotated();
    const LockGuard lock(mutex_);
    handleCertificateLocked(message);
}

// Expects mutex_ to be held: castPrepare() replays parked certificates through here while an entry
// point already has it.
void PendingBlockHandler::handleCertificateLocked(const QuorumCertificateMessage& message) {
    if (blockAddedFlag_) return;
    followHeight();
    const bool intermission = ledger_.isInIntermission(ledger_.now());
    const int64_t clockSlot = ledger_.slotNumber(ledger_.now());
    // A certificate of a slot gone by: a COMMIT one may still commit, a PREPARE one may still lead a re-proposal.
    const bool earlier = message.getSlot() < timeSlotNumber_ || message.getSlot() < clockSlot;
    const bool lateCommit = message.getStageId() == kCommit && (earlier || intermission);
    // A PREPARE quorum completed at the very end of the window reaches the others in the intermission: its
    // certificate is kept for the height, so that the next owner re-proposes its block (nodes bound to it vote for
    // nothing else).
    const bool latePrepare = message.getStageId() == kPrepare && intermission;
    if (intermission && !lateCommit && !latePrepare) return;
    const auto active = ledger_.promotersPublicKeys();
    const QuorumCertificate certificate = message.toCertificate();
    const bool verified = certificate.verify(
        ConsensusProperties::bftQuorum(static_cast<int32_t>(active.size())),
        [&](const std::string& key) { return std::ranges::find(active, key) != active.end(); },
        [&](const Bytes& digest, const std::string& signature, const std::string& key) {
            return ledger_.isValidSignature(digest, signature, key);
        });
    // Up to here the certificate has neither been stored nor passed on; one that fails the check
    // leaves no trace.
    if (!verified) return;
    // When the block is not held or cannot be committed, a certificate of an earlier slot goes on
    // to be kept for the height.
    if (lateCommit) {
        const Proposal block = findHeld(message.getHash());
        if (block != nullptr && commitOnCertificate(block, message)) return;
    }
    if (earlier || latePrepare) {
        handleEarlierCertificate(message);
        return;
    }
    // Reached in the intermission by a COMMIT certificate of the current slot on which no commit
    // was made above.
    if (intermission) return;
    // Passed on before looking for the block, so that peers get it even when this node does not
    // hold the block yet.
    forwardCertificate(message);
    if (!SlotUtil::isPlausibleSlot(certificate.getSlot(), clockSlot)) return;
    if (!enterSlot(certificate.getSlot())) return;
    if (findPending(certificate.getHash()) == nullptr) {
        const bool parked = std::ranges::any_of(earlyCertificates_, [&](const QuorumCertificateMessage& early) {
            return early.getStageId() == message.getStageId() && early.getHash() == message.getHash();
        });
        // Waits for castPrepare() to replay it once the block is there. One entry per stage and
        // hash is enough.
        if (!parked) earlyCertificates_.push_back(message);
        if (message.getStageId() == kPrepare) noteCertified(findHeld(message.getHash()), message);
        return;
    }
    certifiedStages_.insert(certificate.getStageId());
    // Carries the stage, hash and slot to the check methods, which read just the hash. The empty
    // key stands for no producer, and this vote is neither recorded nor sent.
    const BlockApprovalMessage placeholder(certificate.getStageId(), certificate.getHash(), "", certificate.getSlot());
    const auto signers = static_cast<int32_t>(certificate.signers().size());
    switch (DictionaryUtils::valueOf<BlockApprovalStage>(certificate.getStageId())) {
        case BlockApprovalStage::PREPARE:
            // Lets prepareCertificate() back this node's COMMIT vote even when it has not seen
            // enough single votes itself.
            slotPrepareCertificate_ = message;
            noteCertified(findHeld(message.getHash()), message);
            if (stage_ != BlockApprovalStage::COMMIT) checkPreVote(signers, placeholder);
            return;
        case BlockApprovalStage::COMMIT:
            checkCommits(signers, placeholder);
            return;
        case BlockApprovalStage::IDLE:
            return;
    }
}

// A verified certificate of an earlier slot: kept for the height when its block is held there, parked (bounded)
// when the block is not held, and relayed once at the height either way.
void PendingBlockHandler::handleEarlierCertificate(const QuorumCertificateMessage& message) {
    const Proposal block = findHeld(message.getHash());
    // The block belongs to another height, so its certificate is neither kept nor relayed.
    if (block != nullptr && block->getHeight() != height_) return;
    if (block == nullptr) {
        const bool parked = std::ranges::any_of(earlierCertificates_, [&](const QuorumCertificateMessage& held) {
            return held.getStageId() == message.getStageId() && held.getHash() == message.getHash() &&
                   held.getSlot() == message.getSlot();
        });
        // Held until keepEarlier() receives the block. Past the bound, the oldest certificate is
        // dropped.
        if (!parked) earlierCertificates_.push_back(message);
        if (earlierCertificates_.size() > MAX_EARLIER) earlierCertificates_.erase(earlierCertificates_.begin());
    } else if (message.getStageId() == kPrepare) {
        noteCertified(block, message);
    } else if (commitOnCertificate(block, message)) {
        return;
    }
    // The slot is part of this key because the set lives for the whole height, in which one block
    // can be certified in several slots. forwardedCerts_ is emptied with each slot and does
    // without it.
    const std::string key =
        std::to_string(message.getStageId()) + ":" + message.getHash() + ":" + std::to_string(message.getSlot());
    if (relayedEarlier_.insert(key).second) {
        network_.broadcast(std::make_shared<QuorumCertificateMessage>(message));
    }
    // No vote in the intermission: the re-proposal, if any, is voted on in the next slot.
    if (message.getStageId() == kPrepare && stage_ == BlockApprovalStage::IDLE &&
        !ledger_.isInIntermission(ledger_.now())) {
        tryReproposal();
    }
}

// A COMMIT quorum that a node completes at the very end of a slot can reach the others only in the intermission
// or a later slot. A verified COMMIT certificate commits its block whenever it comes, as long as the block links
// onto the tip; a producer that did not validate the block fully does so first.
bool PendingBlockHandler::commitOnCertificate(const Proposal& block, const QuorumCertificateMessage& message) {
    const auto record = MessageUtil::ofMessage(*block);
    // A block that is already the tip is not added twice, and one that does not link onto the tip
    // is left for a later attempt.
    if (ledger_.lastBlock()->getHash() == record->getHash() || !sync_.isInSync(*record)) return false;
    if (isActivePromoter() && (observable_ == nullptr || observable_->getHash() != block->getHash())) {
        const auto [tip, lastMain] = tipAndLastMain();
        if (!ledger_.verify(*record, *tip, *lastMain, ConsensusLedger::Checks::FULL)) return false;
    }
    logger_->info("Committing block #{} {} on a COMMIT certificate of slot #{} that came after the slot closed here",
                  record->getHeight(), record->getHash(), message.getSlot());
    // Closes the slot only if the certificate is of the slot the bookkeeping is at. After an
    // earlier slot's block, the current slot stays open for a proposal on top of it.
    if (commitCertified(block) && message.getSlot() == timeSlotNumber_) blockAddedFlag_ = true;
    // Others that COMMIT-voted it may have missed the quorum as well.
    forwardCertificate(message);
    // True even if the storage refused the block: commitCertified() then remembers it in owed_ and
    // storeCertified() tries again.
    return true;
}

std::optional<QuorumCertificateMessage> PendingBlockHandler::prepareCertificate(const std::string& hash) const {
    // A complete certificate received from a peer or already built here is preferred; otherwise
    // one is put together from the PREPARE votes held. With fewer signatures than a quorum the
    // result is empty and no COMMIT vote is cast.
    if (slotPrepareCertificate_ && slotPrepareCertificate_->getHash() == hash) return slotPrepareCertificate_;
    std::vector<SignedVote> votes;
    for (const auto& [key, vote] : firstVoteByPromoter_) {
        if (vote.getStageId() == kPrepare && vote.getHash() == hash && vote.getSignature()) {
            votes.emplace_back(vote.getPublicKey(), *vote.getSignature());
        }
    }
    if (static_cast<int64_t>(votes.size()) < quorum()) return std::nullopt;
    return QuorumCertificateMessage::of(QuorumCertificate(kPrepare, hash, timeSlotNumber_, std::move(votes)));
}

void PendingBlockHandler::forwardCertificate(const QuorumCertificateMessage& message) {
    if (forwardedCerts_.insert(std::to_string(message.getStageId()) + ":" + message.getHash()).second) {
        network_.broadcast(std::make_shared<QuorumCertificateMessage>(message));
    }
}

void PendingBlockHandler::emitCertificate(int32_t stageId, const std::string& hash) {
    if (certifiedStages_.contains(stageId)) return;
    std::vector<SignedVote> votes;
    for (const auto& [key, vote] : firstVoteByPromoter_) {
        if (vote.getStageId() == stageId && vote.getHash() == hash && vote.getSignature()) {
            votes.emplace_back(vote.getPublicKey(), *vote.getSignature());
        }
    }
    // The quorum that led here may have come from a certificate, so the signed votes at hand are
    // counted again and too few emit nothing.
    if (static_cast<int64_t>(votes.size()) < quorum()) return;
    certifiedStages_.insert(stageId);
    // Marked as passed on, so that the same certificate returning from a peer is not broadcast
    // again in this slot.
    forwardedCerts_.insert(std::to_string(stageId) + ":" + hash);
    auto certificate = std::make_shared<QuorumCertificateMessage>(
        QuorumCertificateMessage::of(QuorumCertificate(stageId, hash, timeSlotNumber_, std::move(votes))));
    if (stageId == kPrepare) {
        slotPrepareCertificate_ = *certificate;
        noteCertified(findHeld(hash), *certificate);
    }
    network_.broadcast(std::move(certificate));
}

void PendingBlockHandler::checkCommits(int32_t count, const BlockApprovalMessage& vote) {
    if (count < quorum() || blockAddedFlag_) return;
    // Goes out before the block is looked up, so peers can commit even if this node cannot. After
    // a received certificate it does nothing, as the stage is already marked.
    emitCertificate(kCommit, vote.getHash());
    const Proposal proposal = findHeld(vote.getHash());
    if (proposal == nullptr) return;
    const auto record = MessageUtil::ofMessage(*proposal);
    // An active producer commits only a block that passed its own full check; other nodes rely on
    // the quorum.
    const bool unvalidated =
        isActivePromoter() && (observable_ == nullptr || observable_->getHash() != proposal->getHash());
    if (!sync_.isInSync(*record) || unvalidated) {
        sync_.checkLastBlock();
        // The quorum stands but this node cannot add the block, so it asks for a tip check and
        // starts over. With the number at 0, the next message of a positive slot enters that slot
        // afresh. Votes already signed stay bound by OwnVoteRecord.
        timeSlotNumber_ = 0;
        reset();
        return;
    }
    if (commitCertified(proposal)) blockAddedFlag_ = true;
}

// Returns false only for a storage failure, in which case the block is remembered in owed_. Other
// exceptions pass through to the caller.
bool PendingBlockHandler::commitCertified(const Proposal& block) {
    const auto record = MessageUtil::ofMessage(*block);
    try {
        ledger_.add(record);
        owed_.reset();
        return true;
    } catch (const StorageException& e) {
        // The network holds this block now: building another at its height would fork the chain.
        if (owed_ == nullptr || owed_->getHash() != block->getHash()) {
            logger_->warn(
                "Block #{} {} is certified but could not be stored ({}); it is stored once the storage "
                "takes writes again",
                record->getHeight(), record->getHash(), e.what());
        }
        owed_ = block;
        return false;
    }
}

// False means that a certified block is still waiting for the storage. True covers three cases:
// nothing was owed, the debt no longer applies, or the block has now been stored.
bool PendingBlockHandler::storeCertified() {
    const LockGuard lock(mutex_);
    if (owed_ == nullptr) return true;
    const auto owed = MessageUtil::ofMessage(*owed_);
    const auto tip = ledger_.lastBlock();
    // Taken from peers meanwhile, or the tip moved on another branch (the tip check sorts that out).
    if (tip->getHeight() >= owed->getHeight() || tip->getHash() != owed->getPreviousHash()) {
        owed_.reset();
        return true;
    }
    if (!commitCertified(owed_)) return false;
    logger_->info("Stored block #{} {}, certified while the storage refused writes", owed->getHeight(),
                  owed->getHash());
    return true;
}

// Changes the number alone. The rest of the slot state goes when enterSlot() next sees a higher
// slot and calls reset().
void PendingBlockHandler::resetSlotNumber() {
    const LockGuard lock(mutex_);
    timeSlotNumber_ = 0;
}

// Takes the lock like the other readers below; the value is a copy and can be out of date once the
// lock is released.
BlockApprovalStage PendingBlockHandler::currentStage() const {
    const LockGuard lock(mutex_);
    return stage_;
}

int64_t PendingBlockHandler::timeSlotNumber() const {
    const LockGuard lock(mutex_);
    return timeSlotNumber_;
}

bool PendingBlockHandler::blockAdded() const {
    const LockGuard lock(mutex_);
    return blockAddedFlag_;
}

}  // namespace velmora
