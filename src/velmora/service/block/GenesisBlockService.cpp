/*
 * Mints the block that opens an epoch, and checks and stores such blocks. create() reads the last
 * genesis block and the tip, derives the promoter list with createPayload() and seals it with
 * build(). validate() runs the same steps again and compares hashes, so a change to a minting step
 * also changes which blocks are accepted. add() takes the chain write lock, opens the read-write
 * transaction, and validates before it saves. The steps must give the same result on every node,
 * or nodes would reject each other's blocks.
 */
#include "velmora/service/block/GenesisBlockService.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "velmora/core/aspect/NodeSyncAspect.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/AnchorPhaseOut.h"
#include "velmora/util/DowntimeSlasher.h"
#include "velmora/util/FairRotation.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

// Caps instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would give a negative
// number.
int32_t clampCount(std::size_t n) {
    return n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                             : static_cast<int32_t>(n);
}

}  // namespace

GenesisBlockService::GenesisBlockService(const GenesisBlockRepo& repository, const MainBlockRepo& mainBlockRepo,
                                         StateManager& stateManager, const ConsensusProperties& consensusProperties,
                                         const NodeSyncAspect& syncAspect, VelmoraLock& chainLock)
    : BlockService(repository, mainBlockRepo, repository),
      genesisRepo_(repository),
      stateManager_(stateManager),
      consensusProperties_(consensusProperties),
      syncAspect_(syncAspect),
      chainLock_(chainLock),
      logger_(Loggers::get("GenesisBlockService")) {}

bool GenesisBlockService::isGenesisBlockRequired() const {
    // Lock first, then transaction, the same order as in add(). While the read guard is held, no
    // holder of the write lock can add a block between the two reads.
    ReadGuard guard(chainLock_);
    return readOnly([&] {
        auto tip = lastBlock();
        auto previous = last();
        // Narrowed to 32 bits on purpose: every node compares the same way.
        auto distance = static_cast<int32_t>(tip->getHeight() - previous->getHeight());
        // Equality, not "at least": with an epoch height of 30 and the last genesis block at 32, a
        // tip at 62 answers true, while 61 and 63 do not.
        return distance == consensusProperties_.getEpochHeight();
    });
}

GenesisBlockService::Ptr GenesisBlockService::create() const {
    // The gate stands only here: validate() calls the minting steps directly, so a block from
    // elsewhere can be checked even while create() is refused.
    syncAspect_.annotated();
    return readOnly([&] {
        auto previous = last();
        auto tip = lastBlock();
        return build(*previous, *tip, createPayload(*previous, *tip));
    });
}

GenesisBlockService::Ptr GenesisBlockService::build(const GenesisBlock& previous, const Block& tip,
                                                    const GenesisBlockPayload& payload) const {
    int64_t ts = timestamp(previous, tip);
    int64_t height = tip.getHeight() + 1;
    Bytes bytes = payload.bytes();
    // The key passed is the unsigned marker, so the hash rests on time, height, previous hash and
    // payload bytes. validate() depends on this when it compares hashes alone.
    std::string hash = Block::generateHash(ts, height, tip.getHash(), UNSIGNED, bytes);
    return std::make_shared<GenesisBlock>(ts, height, tip.getHash(), hash, UNSIGNED, UNSIGNED, payload.getEpochIndex(),
                                          payload.getActivePromoters(), payload.getActiveAnchorCount());
}

// Gives the first slot boundary after the tip, counted from the previous genesis block. With
// previous 1000, period 3000 and tip 10500, elapsed is 9500, which holds 3 whole slots; one more
// makes 4, and the result is 1000 + 12000 = 13000. A tip exactly on the boundary 10000 also gives
// 13000.
int64_t GenesisBlockService::timestamp(const GenesisBlock& previous, const Block& tip) const {
    int64_t period = consensusProperties_.getPeriod();
    if (period <= 0) throw std::invalid_argument("The slot period must be positive");
    int64_t elapsed = 0;
    int64_t slots = 0;
    int64_t offset = 0;
    int64_t result = 0;
    if (__builtin_sub_overflow(tip.getTimestamp(), previous.getTimestamp(), &elapsed) ||
        __builtin_add_overflow(elapsed / period, int64_t{1}, &slots) ||
        __builtin_mul_overflow(period, slots, &offset) ||
        __builtin_add_overflow(previous.getTimestamp(), offset, &result)) {
        throw std::overflow_error("Epoch genesis timestamp out of range");
    }
    return result;
}

// The set drops repeats and sorts the keys, so the result does not depend on the order in which
// the repository returns the blocks.
std::set<std::string> GenesisBlockService::producersAfter(int64_t height) const {
    std::set<std::string> producers;
    for (const auto& block : mainBlockRepo().findAllByHeightGreaterThan(height))
        producers.insert(block->getPublicKey());
    return producers;
}

// Counts the producers outside anchors that made at least one block in each of the last
// provenEpochs epochs. With 3 epochs and a last epoch of 5, the range is 3 to 5; producers {A, B},
// {A, C} and {A, B} leave only A in common, so the result is 1.
int32_t GenesisBlockService::countProvenIndependents(const GenesisBlock& previous,
                                                     const std::set<std::string>& anchors) const {
    int32_t provenEpochs = consensusProperties_.getValidatorProvenEpochs();
    if (provenEpochs <= 0) return 0;
    int64_t lastEpoch = previous.getEpochIndex();
    int64_t first = lastEpoch - provenEpochs + 1;
    if (first < 1) return 0;
    std::set<std::string> common;
    for (int64_t epoch = first; epoch <= lastEpoch; ++epoch) {
        auto genesis = genesisRepo_.findOneByEpochIndex(epoch);
        if (!genesis) return 0;
        auto nextGenesis =
            epoch < std::numeric_limits<int64_t>::max() ? genesisRepo_.findOneByEpochIndex(epoch + 1) : nullptr;
        // An epoch ends one below the next genesis block; the newest one has no successor yet and
        // is left open to the top of the chain.
        int64_t lastHeight = nextGenesis ? nextGenesis->getHeight() - 1 : std::numeric_limits<int64_t>::max();
        std::set<std::string> producers;
        for (const auto& block : mainBlockRepo().findAllByHeightGreaterThan(genesis->getHeight())) {
            // The query has a lower bound only, so blocks of later epochs are dropped here, and
            // the loop goes on because it assumes no order.
            if (block->getHeight() > lastHeight) continue;
            if (!anchors.contains(block->getPublicKey())) producers.insert(block->getPublicKey());
        }
        if (producers.empty()) return 0;
        // The first epoch seeds the set; intersecting with the empty starting set would leave
        // nothing.
        if (epoch == first) {
            common = std::move(producers);
        } else {
            std::set<std::string> kept;
            std::set_intersection(common.begin(), common.end(), producers.begin(), producers.end(),
                                  std::inserter(kept, kept.end()));
            common = std::move(kept);
        }
    }
    return clampCount(common.size());
}

GenesisBlockPayload GenesisBlockService::createPayload(const GenesisBlock& previous, const Block& tip) const {
    auto first = findByEpochIndex(GENESIS_EPOCH);
    if (!first) throw NotFoundException("Genesis block of epoch 1 not found");
    const std::vector<std::string>& anchors = first->getActivePromoters();
    std::set<std::string> anchorSet(anchors.begin(), anchors.end());
    int64_t nextEpoch = previous.getEpochIndex() + 1;

    // Two different measures: proven looks back over several epochs, while producers and fresh
    // cover only the blocks above the previous genesis block.
    int32_t proven = countProvenIndependents(previous, anchorSet);
    std::set<std::string> producers = producersAfter(previous.getHeight());
    int32_t fresh = clampCount(static_cast<std::size_t>(std::count_if(
        producers.begin(), producers.end(), [&](const std::string& key) { return !anchorSet.contains(key); })));

    int32_t activeAnchorCount = AnchorPhaseOut::decideActiveAnchorCount(
        clampCount(anchors.size()), previous.getActiveAnchorCount(), proven, fresh,
        consensusProperties_.getSafetyFloorValidators(), consensusProperties_.getAnchorDemotionsPerEpoch());
    // Bounded on both sides before it is used as a length: with 5 anchors, a count of 7 keeps 5
    // and -1 keeps none. Anchors are kept from the front of the epoch 1 list, so a lower count
    // drops those at its end.
    std::size_t keep = std::min(anchors.size(), static_cast<std::size_t>(std::max(activeAnchorCount, 0)));
    std::vector<std::string> promoters(anchors.begin(), anchors.begin() + static_cast<std::ptrdiff_t>(keep));
    std::set<std::string> activeAnchors(promoters.begin(), promoters.end());

    std::vector<std::string> producerKeys(producers.begin(), producers.end());
    std::vector<std::string> offline =
        DowntimeSlasher::offlinePromoters(previous.getActivePromoters(), activeAnchors, previous.getTimestamp(),
                                          tip.getTimestamp(), consensusProperties_.getPeriod(), producerKeys);
    std::set<std::string> offlineSet(offline.begin(), offline.end());

    int32_t seats = std::max(consensusProperties_.getPromotersCount() - activeAnchorCount, 0);
    std::vector<std::string> eligible;
    for (const auto& candidate : stateManager_.electionCandidates()) {
        const std::string& key = candidate->getAddress();
        // Active anchors already have a place and would otherwise be able to appear twice. A
        // demoted anchor is not skipped and can stand as an ordinary candidate unless it is
        // offline.
        if (activeAnchors.contains(key) || offlineSet.contains(key)) continue;
        eligible.push_back(key);
    }
    for (auto& key :
         FairRotation::electedSeats(eligible, seats, consensusProperties_.getRotatingProducerSeats(), nextEpoch)) {
        promoters.push_back(std::move(key));
    }
    return GenesisBlockPayload(nextEpoch, std::move(promoters), activeAnchorCount);
}

void GenesisBlockService::checkStructure(const GenesisBlock& block) {
    if (block.getEpochIndex() <= GENESIS_EPOCH) return;
    std::string height = std::to_string(block.getHeight());
    if (!block.getPublicKey().empty() || !block.getSignature().empty()) {
        throw ValidationException("Epoch genesis #" + height +
                                  " must be unsigned (deterministic), but carries a producer key");
    }
    // Ties the hash field to the block's own content; whether that content fits the chain is left
    // to validate().
    if (HashUtils::doubleSha256Hex(block.bytes()) != block.getHash()) {
        throw ValidationException("Incorrect hash in genesis block: height #" + height + ", hash " + block.getHash());
    }
    if (block.getActivePromoters().empty()) {
        throw ValidationException("Epoch genesis #" + height + " has no active promoters");
    }
}

void GenesisBlockService::validate(const GenesisBlock& block) const {
    checkStructure(block);
    readOnly([&] {
        auto tip = lastBlock();
        // The test against the maximum comes first because adding one to it would overflow; the
        // epoch check below does the same.
        if (tip->getHeight() == std::numeric_limits<int64_t>::max() || block.getHeight() != tip->getHeight() + 1) {
            throw ValidationException("Genesis height #" + std::to_string(block.getHeight()) +
                                      " does not follow tip #" + std::to_string(tip->getHeight()));
        }
        if (block.getPreviousHash() != tip->getHash()) {
            throw ValidationException("Genesis previousHash does not match tip " + tip->getHash());
        }
        auto previous = last();
        if (previous->getEpochIndex() == std::numeric_limits<int64_t>::max() ||
            block.getEpochIndex() != previous->getEpochIndex() + 1) {
            throw ValidationException("Genesis epoch " + std::to_string(block.getEpochIndex()) +
                                      " does not follow epoch " + std::to_string(previous->getEpochIndex()));
        }
        auto expected = build(*previous, *tip, createPayload(*previous, *tip));
        if (block.getHash() != expected->getHash()) {
            throw ValidationException("Genesis for epoch " + std::to_string(block.getEpochIndex()) +
                                      " does not match the one recomputed from chain state (got " + block.getHash() +
                                      ", expected " + expected->getHash() + "; promoters " +
                                      std::to_string(block.getActivePromoters().size()) + " vs " +
                                      std::to_string(expected->getActivePromoters().size()) + ")");
        }
    });
}

void GenesisBlockService::add(GenesisBlock& block) {
    WriteGuard guard(chainLock_);
    repository_.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        // A block already stored no longer follows the tip and would fail validate(), so a repeat
        // has to return before it.
        if (repository_.findOneByHash(block.getHash())) return;
        validate(block);
        repository_.save(block);
        logger_->debug("Saving genesis block: height #{}, hash {}", block.getHeight(), block.getHash());
    });
}

GenesisBlockService::Ptr GenesisBlockService::findByEpochIndex(int64_t epochIndex) const {
    return genesisRepo_.findOneByEpochIndex(epochIndex);
}

// The bound is exclusive: a genesis block at the given height itself is not returned.
GenesisBlockService::Ptr GenesisBlockService::previousByHeight(int64_t height) const {
    auto block = repository_.findFirstByHeightLessThanOrderByHeightDesc(height);
    if (!block) throw NotFoundException("Previous block by height " + std::to_string(height) + " not found");
    return block;
}

}  // namespace velmora
