#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmora/component/consensus/ConsensusInbox.h"
#include "velmora/component/consensus/SlotVoteTracker.h"
#include "velmora/component/consensus/VoteRelayMemory.h"
#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/enum/BlockApprovalStage.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"
#include "velmora/util/Mutex.h"

namespace spdlog {
class logger;
}

namespace velmora {

class Block;
class ConsensusLedger;
class ConsensusProperties;
class ConsensusSync;
class EquivocationSink;
class MainBlock;
class NetworkApiService;
class OwnVoteRecord;

// The consensus state of the current slot: the proposals held, the PREPARE and COMMIT votes counted, the
// certificates seen or made, how far this node got and whether the slot's block is committed; and, across the
// slots of one height, the node's lock (the block of its last COMMIT vote) and the highest PREPARE certificate
// known. Active producers vote through it; every node relays votes, counts COMMIT votes and commits here at a
// COMMIT quorum. One lock guards all of it, held for the whole of every public operation (full validation and
// the commit included). The voting rules and why they are safe are in docs/CONSENSUS.md.
class PendingBlockHandler final : public ConsensusInbox {
public:
    using Proposal = std::shared_ptr<const PendingBlockMessage>;

    PendingBlockHandler(ConsensusLedger& ledger, NetworkApiService& network, ConsensusSync& sync,
                        const ConsensusProperties& consensusProperties, EquivocationSink& equivocations,
                        OwnVoteRecord& ownVotes);
    PendingBlockHandler(const PendingBlockHandler&) = delete;
    PendingBlockHandler& operator=(const PendingBlockHandler&) = delete;

    // The guarded operations raise SynchronizationException while the node is not synchronised.
    void addBlock(const Proposal& proposed) override;
    void handleApproveMessage(const BlockApprovalMessage& message) override;
    void handleCertificate(const QuorumCertificateMessage& message) override;
    // After an epoch genesis is stored: slot numbers count from it now.
    void resetSlotNumber();
    // Stores the block a COMMIT quorum certified while the storage refused it, once it can; until then nothing
    // else may be built at its height. True when no such block is owed (any more); false while it still fails.
    // A block whose height the tip has passed meanwhile (taken from peers) is owed no more.
    bool storeCertified();
    BlockApprovalStage currentStage() const;

    // For tests and diagnostics.
    int64_t timeSlotNumber() const;
    bool blockAdded() const;

    // Earlier proposals and certificates kept at one height.
    static constexpr std::size_t MAX_EARLIER = 8;

private:
    // A block with a verified PREPARE certificate of its slot, at the current height.
    struct Certified {
        int64_t slot = 0;
        Proposal block;
        QuorumCertificateMessage certificate;
    };

    void followHeight() REQUIRES(mutex_);
    void loadLock() REQUIRES(mutex_);
    bool mayPrepare(const Proposal& block) const REQUIRES(mutex_);
    void castPrepare(const Proposal& block) REQUIRES(mutex_);
    void tryReproposal() REQUIRES(mutex_);
    void noteCertified(const Proposal& block, const QuorumCertificateMessage& certificate) REQUIRES(mutex_);
    void keepEarlier(const Proposal& block) REQUIRES(mutex_);
    void handleEarlierCertificate(const QuorumCertificateMessage& message) REQUIRES(mutex_);
    // True when it took the certificate: committed, or owed when the storage refused the block.
    bool commitOnCertificate(const Proposal& block, const QuorumCertificateMessage& message) REQUIRES(mutex_);
    std::optional<QuorumCertificateMessage> prepareCertificate(const std::string& hash) const REQUIRES(mutex_);
    Proposal findHeld(const std::string& hash) const REQUIRES(mutex_);
    bool enterSlot(int64_t slot) REQUIRES(mutex_);
    void reset() REQUIRES(mutex_);
    void replayAheadVotes(int64_t slot) REQUIRES(mutex_);
    void tally(const BlockApprovalMessage& vote) REQUIRES(mutex_);
    void handlePreVote(const BlockApprovalMessage& vote) REQUIRES(mutex_);
    void handleCommit(const BlockApprovalMessage& vote) REQUIRES(mutex_);
    void checkPreVote(int32_t count, const BlockApprovalMessage& vote) REQUIRES(mutex_);
    void checkCommits(int32_t count, const BlockApprovalMessage& vote) REQUIRES(mutex_);
    // Commits a certified block; true when stored, false when the storage refused it (it is owed then).
    bool commitCertified(const Proposal& block) REQUIRES(mutex_);
    void emitCertificate(int32_t stageId, const std::string& hash) REQUIRES(mutex_);
    void forwardCertificate(const QuorumCertificateMessage& message) REQUIRES(mutex_);
    void handleCertificateLocked(const QuorumCertificateMessage& message) REQUIRES(mutex_);
    void forward(const BlockApprovalMessage& vote) REQUIRES(mutex_);
    void captureEquivocation(const std::string& publicKey, const BlockApprovalMessage& vote) REQUIRES(mutex_);
    bool isValidApprovalSignature(const BlockApprovalMessage& vote) const REQUIRES(mutex_);
    bool isActivePromoter() const REQUIRES(mutex_);
    bool isActive(const std::string& publicKey) const REQUIRES(mutex_);
    int32_t quorum() const REQUIRES(mutex_);
    // This node's signed vote for the slot, unless its record refuses it.
    std::optional<BlockApprovalMessage> ownVote(int32_t stageId, const std::string& hash,
                                                const Certified* lock = nullptr) REQUIRES(mutex_);
    // True when it took the proposal of a non-owner out: forged, or far ahead of a stale tip (tip check).
    bool recheckTipOffGrid(const Proposal& block, const Block& tip, const MainBlock& lastMain, int64_t clockSlot,
                           const std::string& owner) REQUIRES(mutex_);
    Proposal findPending(const std::string& hash) const REQUIRES(mutex_);
    void removePending(const Proposal& block) REQUIRES(mutex_);
    std::pair<std::shared_ptr<Block>, std::shared_ptr<MainBlock>> tipAndLastMain() const REQUIRES(mutex_);

    static std::string voteKey(int32_t stageId, const std::string& publicKey);

    ConsensusLedger& ledger_;
    NetworkApiService& network_;
    ConsensusSync& sync_;
    const ConsensusProperties& consensusProperties_;
    EquivocationSink& equivocations_;
    OwnVoteRecord& ownVotes_;
    NodeSyncAspect syncGuard_;
    std::shared_ptr<spdlog::logger> logger_;

    mutable Mutex mutex_{LockRank::CONSENSUS_HANDLER, "the consensus handler's lock"};
    // Everything below is guarded by mutex_.
    std::vector<Proposal> pendingBlocks_ GUARDED_BY(mutex_);  // insertion order; no two equal
    SlotVoteTracker voteTracker_ GUARDED_BY(mutex_);
    VoteRelayMemory relayMemory_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, BlockApprovalMessage> firstVoteByPromoter_ GUARDED_BY(mutex_);
    std::set<int32_t> certifiedStages_ GUARDED_BY(mutex_);
    std::unordered_set<std::string> forwardedCerts_ GUARDED_BY(mutex_);
    std::vector<QuorumCertificateMessage> earlyCertificates_ GUARDED_BY(mutex_);
    std::vector<std::pair<std::string, BlockApprovalMessage>> aheadVotes_
        GUARDED_BY(mutex_);                   // insertion order; keys unique
    Proposal observable_ GUARDED_BY(mutex_);  // the last proposal this node validated fully
    int64_t timeSlotNumber_ GUARDED_BY(mutex_) = 0;
    BlockApprovalStage stage_ GUARDED_BY(mutex_) = BlockApprovalStage::IDLE;
    bool blockAddedFlag_ GUARDED_BY(mutex_) = false;
    // The certified block the storage refused, stored by storeCertified. Kept as its message: a record that
    // went through a failed commit carries row ids its rolled-back transaction drew.
    Proposal owed_ GUARDED_BY(mutex_);
    // The slot grid and clock slot of the last tip re-check started by a non-owner's proposal.
    std::optional<std::pair<std::string, int64_t>> offGridRecheck_ GUARDED_BY(mutex_);
    // The slot grid read when the running operation read the clock's slot; votes are recorded under it.
    std::optional<std::string> operationGrid_ GUARDED_BY(mutex_);
    // Across the slots of one height (the tip's + 1): the lock, the highest PREPARE certificate, the highest
    // certificate slot of each block, the proposals of earlier slots and verified certificates of earlier slots
    // whose block is not held (both bounded), and the earlier certificates relayed.
    int64_t height_ GUARDED_BY(mutex_) = -1;
    std::optional<std::string> lockGrid_ GUARDED_BY(mutex_);  // the grid the lock was read for
    std::optional<Certified> lock_ GUARDED_BY(mutex_);
    std::optional<Certified> best_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, int64_t> certifiedSlots_ GUARDED_BY(mutex_);
    std::vector<Proposal> earlierBlocks_ GUARDED_BY(mutex_);
    std::vector<QuorumCertificateMessage> earlierCertificates_ GUARDED_BY(mutex_);
    std::unordered_set<std::string> relayedEarlier_ GUARDED_BY(mutex_);
    // Per slot: the earlier certified blocks the slot's owner re-proposed, and the slot's PREPARE certificate.
    std::unordered_set<std::string> reproposals_ GUARDED_BY(mutex_);
    std::optional<QuorumCertificateMessage> slotPrepareCertificate_ GUARDED_BY(mutex_);
};

}  // namespace velmora
