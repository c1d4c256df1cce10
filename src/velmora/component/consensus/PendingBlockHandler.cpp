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
#include "velmora/model/message/consensus/QuorumCertificate.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/util/SlotUtil.h"

namespace velmora {

namespace {

constexpr int32_t kPrepare = BlockApprovalStage(BlockApprovalStage::PREPARE).getId();
constexpr int32_t kCommit = BlockApprovalStage(BlockApprovalStage::COMMIT).getId();

// a - b, saturated instead of overflowing: timestamps come from stored blocks.
int64_t elapsed(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

// Clears the operation's slot grid however the operation ends.
struct GridScope {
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

std::string PendingBlockHandler::voteKey(int32_t stageId, const std::string& publicKey) {
    return std::to_string(stageId) + ":" + publicKey;
}

// ---- Slot entry

bool PendingBlockHandler::enterSlot(int64_t slot) {
    if (slot < timeSlotNumber_) return false;
    if (slot > timeSlotNumber_) {
        timeSlotNumber_ = slot;
        reset();
        replayAheadVotes(slot);
    }
    return true;
}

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
}

void PendingBlockHandler::replayAheadVotes(int64_t slot) {
    if (aheadVotes_.empty()) return;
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

void PendingBlockHandler::addBlock(const Proposal& block) {
    syncGuard_.annotated();
    const std::lock_guard lock(mutex_);
    const GridScope gridScope{operationGrid_};
    operationGrid_ = ledger_.slotGridId();
    const int64_t clockSlot = ledger_.slotNumber(ledger_.now());
    if (clockSlot < std::numeric_limits<int64_t>::max() && timeSlotNumber_ > clockSlot + 1) {
        logger_->warn("Slot bookkeeping (#{}) is ahead of the clock (#{}) \u2014 resetting it", timeSlotNumber_,
                      clockSlot);
        timeSlotNumber_ = 0;
    }
    if (!enterSlot(clockSlot)) return;
    if (blockAddedFlag_) return;
    if (std::ranges::any_of(pendingBlocks_, [&](const Proposal& held) { return *held == *block; })) return;
    pendingBlocks_.push_back(block);

    auto tip = ledger_.lastBlock();
    if (block->getPreviousHash() != tip->getHash() && ledger_.isGenesisBlockRequired()) {
        try {
            ledger_.add(ledger_.createGenesisBlock());
        } catch (const std::exception& e) {
            logger_->warn("Could not mint the due epoch genesis: {}", e.what());
        }
        tip = ledger_.lastBlock();
    }
    auto lastMain = std::dynamic_pointer_cast<MainBlock>(tip);
    if (lastMain == nullptr) lastMain = ledger_.lastMainBlock();

    const std::string owner = ledger_.currentSlotOwner();
    if (block->getPublicKey() != owner) {
        if (recheckTipOffGrid(block, *tip, *lastMain, clockSlot, owner)) return;
        logger_->warn("Ignoring pending block {} from {}: slot owner is {}", LogText::sanitize(block->getHash()),
                      LogText::sanitize(block->getPublicKey()), owner);
        removePending(block);
        return;
    }
    const auto record = MessageUtil::ofMessage(*block);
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

    if (stage_ != BlockApprovalStage::IDLE || !isActivePromoter()) return;
    const auto vote = ownVote(kPrepare, block->getHash());
    if (!vote) return;
    stage_ = BlockApprovalStage::PREPARE;
    voteTracker_.recordPrepare(vote->getPublicKey(), vote->getHash());
    firstVoteByPromoter_.insert_or_assign(voteKey(kPrepare, vote->getPublicKey()), *vote);
    forward(*vote);
    network_.broadcast(block);
    checkPreVote(voteTracker_.prepareCount(block->getHash()), *vote);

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
    if (block->getHeight() <= tip.getHeight() + 1) return false;
    int64_t staleLimit = 0;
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
    const std::lock_guard lock(mutex_);
    if (!message.getSignature() || !isActive(message.getPublicKey()) || !isValidApprovalSignature(message)) return;
    const int64_t clockSlot = ledger_.slotNumber(ledger_.now());
    if (!SlotUtil::isPlausibleSlot(message.getSlot(), clockSlot)) {
        const auto stage = DictionaryUtils::valueOf<BlockApprovalStage>(message.getStageId());
        logger_->warn("Ignoring {} vote of {} for slot #{}: the local clock is at slot #{}", stage.name(),
                      message.getPublicKey().substr(0, 10), message.getSlot(), clockSlot);
        return;
    }
    if (message.getSlot() > clockSlot) {
        if (message.getStageId() != kPrepare && message.getStageId() != kCommit) return;
        const std::string key = voteKey(message.getStageId(), message.getPublicKey());
        const bool parked = std::ranges::any_of(aheadVotes_, [&](const auto& entry) { return entry.first == key; });
        if (!parked) aheadVotes_.emplace_back(key, message);
        return;
    }
    if (!enterSlot(message.getSlot())) return;
    tally(message);
}

void PendingBlockHandler::tally(const BlockApprovalMessage& vote) {
    if (blockAddedFlag_) return;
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
    if (stage_ == BlockApprovalStage::COMMIT) return;
    if (!isActive(vote.getPublicKey()) || !isValidApprovalSignature(vote)) return;
    if (!isActivePromoter()) {
        forward(vote);
        return;
    }
    switch (voteTracker_.recordPrepare(vote.getPublicKey(), vote.getHash())) {
        case SlotVoteTracker::Outcome::RECORDED:
            firstVoteByPromoter_.insert_or_assign(voteKey(vote.getStageId(), vote.getPublicKey()), vote);
            forward(vote);
            checkPreVote(voteTracker_.prepareCount(vote.getHash()), vote);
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
    if (count < quorum()) return;
    const Proposal proposal = findPending(vote.getHash());
    const std::string owner = ledger_.currentSlotOwner();
    if (proposal == nullptr || proposal->getPublicKey() != owner) return;
    const auto [tip, lastMain] = tipAndLastMain();
    if (!ledger_.verify(*MessageUtil::ofMessage(*proposal), *tip, *lastMain, ConsensusLedger::Checks::FULL)) return;
    observable_ = proposal;
    observableSlot_ = timeSlotNumber_;
    stage_ = BlockApprovalStage::COMMIT;
    emitCertificate(kPrepare, vote.getHash());
    if (!isActivePromoter()) return;
    const auto own = ownVote(kCommit, vote.getHash());
    if (!own) return;
    voteTracker_.recordCommit(own->getPublicKey(), own->getHash());
    firstVoteByPromoter_.insert_or_assign(voteKey(kCommit, own->getPublicKey()), *own);
    forward(*own);
}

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

void PendingBlockHandler::forward(const BlockApprovalMessage& vote) {
    if (!vote.getSignature()) return;
    if (certifiedStages_.contains(vote.getStageId())) return;
    if (!voteTracker_.shouldForward(*vote.getSignature())) return;
    if (!relayMemory_.shouldRelay(vote)) return;
    network_.broadcast(std::make_shared<BlockApprovalMessage>(vote));
}

void PendingBlockHandler::captureEquivocation(const std::string& publicKey, const BlockApprovalMessage& vote) {
    const auto it = firstVoteByPromoter_.find(voteKey(vote.getStageId(), publicKey));
    if (it == firstVoteByPromoter_.end()) return;
    const BlockApprovalMessage& first = it->second;
    if (!first.getSignature() || !vote.getSignature()) return;
    if (first.getSlot() == vote.getSlot() && first.getHash() != vote.getHash()) {
        equivocations_.report(publicKey, vote.getSlot(), vote.getStageId(), first.getHash(), *first.getSignature(),
                              vote.getHash(), *vote.getSignature());
    }
}

std::optional<BlockApprovalMessage> PendingBlockHandler::ownVote(int32_t stageId, const std::string& hash) {
    BlockApprovalMessage vote(stageId, hash, ledger_.ownPublicKey(), timeSlotNumber_);
    const std::string grid = operationGrid_ ? *operationGrid_ : ledger_.slotGridId();
    if (!ownVotes_.admit(grid, timeSlotNumber_, stageId, hash)) {
        logger_->warn("Not voting {} for {} in slot #{}: this node signed another block for it already",
                      BlockApprovalStage(static_cast<BlockApprovalStage::Value>(stageId)).name(),
                      LogText::sanitize(hash), timeSlotNumber_);
        return std::nullopt;
    }
    vote.setSignature(SignatureUtils::sign(HashUtils::sha256(vote.getBytes()), ledger_.ownPrivateKey()));
    return vote;
}

bool PendingBlockHandler::isValidApprovalSignature(const BlockApprovalMessage& vote) const {
    if (!vote.getSignature()) return false;
    return SignatureUtils::verify(HashUtils::sha256(vote.getBytes()), *vote.getSignature(),
                                  ByteUtils::fromHexString(vote.getPublicKey()));
}

bool PendingBlockHandler::isActive(const std::string& publicKey) const {
    const auto active = ledger_.promotersPublicKeys();
    return std::ranges::find(active, publicKey) != active.end();
}

bool PendingBlockHandler::isActivePromoter() const { return isActive(ledger_.ownPublicKey()); }

int32_t PendingBlockHandler::quorum() const {
    return ConsensusProperties::bftQuorum(static_cast<int32_t>(ledger_.promotersPublicKeys().size()));
}

// ---- Certificates and the commit

void PendingBlockHandler::handleCertificate(const QuorumCertificateMessage& message) {
    syncGuard_.annotated();
    const std::lock_guard lock(mutex_);
    handleCertificateLocked(message);
}

void PendingBlockHandler::handleCertificateLocked(const QuorumCertificateMessage& message) {
    const bool closed = blockAddedFlag_ || ledger_.isInIntermission(ledger_.now());
    const bool late = closed || message.getSlot() != timeSlotNumber_;
    const bool lateCommit = late && isCommitOfObservable(message);
    if (closed && !lateCommit) return;
    const auto active = ledger_.promotersPublicKeys();
    const QuorumCertificate certificate = message.toCertificate();
    const bool verified =
        certificate.verify(ConsensusProperties::bftQuorum(static_cast<int32_t>(active.size())),
                           [&](const std::string& key) { return std::ranges::find(active, key) != active.end(); });
    if (!verified) return;
    if (lateCommit && commitObservableLate(message)) return;
    if (closed) return;
    forwardCertificate(message);
    if (!SlotUtil::isPlausibleSlot(certificate.getSlot(), ledger_.slotNumber(ledger_.now()))) return;
    if (!enterSlot(certificate.getSlot())) return;
    if (findPending(certificate.getHash()) == nullptr) {
        const bool parked = std::ranges::any_of(earlyCertificates_, [&](const QuorumCertificateMessage& early) {
            return early.getStageId() == message.getStageId() && early.getHash() == message.getHash();
        });
        if (!parked) earlyCertificates_.push_back(message);
        return;
    }
    certifiedStages_.insert(certificate.getStageId());
    const BlockApprovalMessage placeholder(certificate.getStageId(), certificate.getHash(), "", certificate.getSlot());
    const auto signers = static_cast<int32_t>(certificate.signers().size());
    switch (DictionaryUtils::valueOf<BlockApprovalStage>(certificate.getStageId())) {
        case BlockApprovalStage::PREPARE:
            if (stage_ != BlockApprovalStage::COMMIT) checkPreVote(signers, placeholder);
            return;
        case BlockApprovalStage::COMMIT:
            checkCommits(signers, placeholder);
            return;
        case BlockApprovalStage::IDLE:
            return;
    }
}

// A COMMIT quorum that a node completes at the very end of a slot can reach the others only in the intermission
// or the next slot, where the slot rules drop it. Those of them that COMMIT-voted the block would then vote for
// another block at the same height in the next slot, and two quorums for one height would split honest nodes. A
// verified COMMIT certificate for the block this node validated fully, in the slot it validated it, commits that
// block whenever it comes, as long as the block still links onto the tip.
bool PendingBlockHandler::isCommitOfObservable(const QuorumCertificateMessage& message) const {
    return message.getStageId() == kCommit && observable_ != nullptr && message.getHash() == observable_->getHash() &&
           message.getSlot() == observableSlot_;
}

bool PendingBlockHandler::commitObservableLate(const QuorumCertificateMessage& message) {
    const auto record = MessageUtil::ofMessage(*observable_);
    if (ledger_.lastBlock()->getHash() == record->getHash() || !sync_.isInSync(*record)) return false;
    logger_->info("Committing block #{} {} on a COMMIT certificate of slot #{} that came after the slot closed here",
                  record->getHeight(), record->getHash(), message.getSlot());
    if (commitCertified(observable_) && message.getSlot() == timeSlotNumber_) blockAddedFlag_ = true;
    // Others that COMMIT-voted it may have missed the quorum as well.
    forwardCertificate(message);
    return true;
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
    if (static_cast<int64_t>(votes.size()) < quorum()) return;
    certifiedStages_.insert(stageId);
    forwardedCerts_.insert(std::to_string(stageId) + ":" + hash);
    network_.broadcast(std::make_shared<QuorumCertificateMessage>(
        QuorumCertificateMessage::of(QuorumCertificate(stageId, hash, timeSlotNumber_, std::move(votes)))));
}

void PendingBlockHandler::checkCommits(int32_t count, const BlockApprovalMessage& vote) {
    if (count < quorum() || blockAddedFlag_) return;
    emitCertificate(kCommit, vote.getHash());
    const Proposal proposal = findPending(vote.getHash());
    if (proposal == nullptr) return;
    const auto record = MessageUtil::ofMessage(*proposal);
    const bool unvalidated =
        isActivePromoter() && (observable_ == nullptr || observable_->getHash() != proposal->getHash());
    if (!sync_.isInSync(*record) || unvalidated) {
        sync_.checkLastBlock();
        timeSlotNumber_ = 0;
        reset();
        return;
    }
    if (commitCertified(proposal)) blockAddedFlag_ = true;
}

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

bool PendingBlockHandler::storeCertified() {
    const std::lock_guard lock(mutex_);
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

void PendingBlockHandler::resetSlotNumber() {
    const std::lock_guard lock(mutex_);
    timeSlotNumber_ = 0;
}

BlockApprovalStage PendingBlockHandler::currentStage() const {
    const std::lock_guard lock(mutex_);
    return stage_;
}

int64_t PendingBlockHandler::timeSlotNumber() const {
    const std::lock_guard lock(mutex_);
    return timeSlotNumber_;
}

bool PendingBlockHandler::blockAdded() const {
    const std::lock_guard lock(mutex_);
    return blockAddedFlag_;
}

}  // namespace velmora
