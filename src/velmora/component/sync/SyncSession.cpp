/*
 * Walks the chain downwards from the network's newest epoch, page by page, until the staged blocks
 * meet the local chain. minBlock_, the lowest block of the walk so far, carries the position:
 * nextPage derives the next request from it, and from the second page on a page to be stored has
 * to end in the block minBlock_ names as its predecessor. Rows kept from an earlier run form a
 * separate region below; when the walk from above lands on its top, it continues from its bottom.
 * init has to come before nextPage and add, which throw otherwise.
 */
#include "velmora/component/sync/SyncSession.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "velmora/core/VerificationPool.h"
#include "velmora/entity/TempBlock.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/service/TempBlockService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/block/GenesisBlockService.h"
#include "velmora/service/transaction/TransactionOrder.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/SerializationUtils.h"
#include "velmora/validation/block/BlockValidationPipeline.h"
#include "velmora/validation/block/MainBlockValidator.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

namespace {

bool isMain(const Block& block) { return block.kind() == BlockKind::MAIN; }

}  // namespace

bool SyncSession::KeptRegion::operator==(const KeptRegion& other) const {
    // Ends are compared by hash and height, not by pointer, so two separately deserialised copies
    // of one row count as equal. A null end equals only another null end.
    auto same = [](const BlockPtr& a, const BlockPtr& b) {
        if (!a || !b) return a == b;
        return a->getHash() == b->getHash() && a->getHeight() == b->getHeight();
    };
    return same(bottom, other.bottom) && same(top, other.top) && count == other.count;
}

SyncSession::SyncSession(TempBlockService& temporaryBlockService, const MainBlockValidator& mainBlockValidator,
                         const BlockManager& blockManager)
    : temporaryBlockService_(temporaryBlockService),
      mainBlockValidator_(mainBlockValidator),
      blockManager_(blockManager),
      logger_(Loggers::get("SyncSession")) {}

void SyncSession::init(SyncMode syncMode, std::shared_ptr<const GenesisBlock> currentGenesisBlock) {
    // Checked before anything is touched, so a refused call leaves a walk already under way as it
    // was.
    if (!currentGenesisBlock) throw std::invalid_argument("A catch-up needs the genesis block it aims at");
    LockGuard lock(mutex_);
    syncMode_ = syncMode;
    currentGenesisBlock_ = std::move(currentGenesisBlock);
    target_.store(currentGenesisBlock_);
    minBlock_.store(nullptr);
    completed_ = false;
    pagesAdded_ = 0;
    pendingEpochIndex_ = currentGenesisBlock_->getEpochIndex();
    // Set after target_, because targetHeight reads both without the lock: once it sees the walk
    // active, the target of this walk is already published.
    active_.store(true);
    adoptStaged();
}

// Decides from the row count and the two end heights whether leftover rows can serve as a kept
// region. They have to be contiguous and reach above the local tip, and both end blocks have to be
// readable; otherwise all rows are deleted and the walk starts with an empty staging table.
void SyncSession::adoptStaged() {
    kept_.reset();
    const int64_t count = temporaryBlockService_.count();
    if (count == 0) return;
    const auto lowest = temporaryBlockService_.minHeight();
    const auto highest = temporaryBlockService_.maxHeight();
    if (!lowest || !highest) return;
    const int64_t tip = blockManager_.lastBlock()->getHeight();
    // Heights are unique, so a contiguous run has exactly highest - lowest + 1 rows.
    const bool gap = *highest < *lowest || count - 1 != *highest - *lowest;
    // Five rows at #101..#105 pass, since 5 - 1 equals 105 - 101; with #103 missing, 3 differs
    // from 4 and the rows go. A region whose highest block is at or below the tip holds nothing
    // the local chain still needs by height.
    if (gap || *highest <= tip) {
        logger_->info("Discarding {} staged block(s) #{}..#{} from a previous session (tip #{})", count, *lowest,
                      *highest, tip);
        temporaryBlockService_.deleteAll();
        return;
    }
    const auto bottomRow = temporaryBlockService_.byHeight(*lowest);
    const auto topRow = temporaryBlockService_.byHeight(*highest);
    if (!bottomRow || !topRow) {
        temporaryBlockService_.deleteAll();
        return;
    }
    BlockPtr bottom;
    BlockPtr top;
    // Only the two end blocks are decoded; the rows between them are merely counted. One
    // unreadable end is enough to give up the whole region, because the walk links to the top and
    // continues from the bottom.
    try {
        bottom = deserialize(*bottomRow);
        top = deserialize(*topRow);
    } catch (const std::exception& e) {
        logger_->warn("Discarding {} staged block(s) #{}..#{} from a previous session: {}", count, *lowest, *highest,
                      e.what());
        temporaryBlockService_.deleteAll();
        return;
    }
    kept_ = KeptRegion{bottom, top, count};
    logger_->info(
        "Resuming sync: {} staged block(s) #{}..#{} kept from the previous session; fetching what the network has "
        "above #{} first",
        count, *lowest, *highest, *highest);
}

// Derives the request from the lowest block reached. With a target in epoch 12 the first page is
// (12, 0); if the lowest block is then main block #5400, the next is (12, 5400), the rest of the
// same epoch; once the genesis block of epoch 12 is the lowest, it is (11, 0). Calling it again
// without a new page gives the same answer, which is what lets a request be repeated.
std::pair<int64_t, int64_t> SyncSession::nextPage() {
    LockGuard lock(mutex_);
    if (!currentGenesisBlock_) throw std::logic_error("The sync session has not been started");
    std::pair<int64_t, int64_t> page;
    const BlockPtr minBlock = minBlock_.load();
    if (!minBlock) {
        page = {currentGenesisBlock_->getEpochIndex(), 0};
    } else if (isMain(*minBlock)) {
        page = {pendingEpochIndex_, minBlock->getHeight()};
    } else {
        page = {static_cast<const GenesisBlock&>(*minBlock).getEpochIndex() - 1, 0};
    }
    // Remembered because a main block as lowest block takes its epoch from here on the next call.
    pendingEpochIndex_ = page.first;
    return page;
}

// Sorts the page, trims the part that overlaps a kept region, checks the link to what is staged
// above and the page itself, and only then writes rows and moves the walk. STALE and REJECTED
// leave the walk's state and the rows as they were.
SyncSession::PageResult SyncSession::add(std::vector<BlockPtr> epochBlocks) {
    LockGuard lock(mutex_);
    if (!syncMode_) throw std::logic_error("The sync session has not been started");
    if (epochBlocks.empty()) throw std::invalid_argument("An epoch page holds at least one block");
    for (const BlockPtr& block : epochBlocks) {
        if (!block) throw std::invalid_argument("An epoch page holds no empty entries");
    }
    // The steps below take the front as the lowest block and the back as the highest, whatever
    // order the peer answered in.
    std::stable_sort(epochBlocks.begin(), epochBlocks.end(),
                     [](const BlockPtr& a, const BlockPtr& b) { return a->getHeight() < b->getHeight(); });

    // The page reaches down to the kept region, so its chain has to agree with it. With #101..#105
    // kept, a page #104..#108 is cut to #106..#108, and #106 has to name the hash of #105 as its
    // predecessor.
    if (kept_ && epochBlocks.front()->getHeight() <= kept_->top->getHeight()) {
        const KeptRegion kept = *kept_;
        std::vector<BlockPtr> above;
        for (const BlockPtr& block : epochBlocks) {
            if (block->getHeight() > kept.top->getHeight()) above.push_back(block);
        }
        if (above.empty()) {
            // Nothing in the page lies above the kept top, so there is no link to test. The region
            // is confirmed only if the page contains the kept top itself, by hash; a different
            // block at that height means another chain.
            const bool containsTop = std::any_of(epochBlocks.begin(), epochBlocks.end(), [&](const BlockPtr& block) {
                return block->getHash() == kept.top->getHash();
            });
            if (!containsTop) {
                logger_->warn(
                    "Kept staged blocks #{}..#{} are not on the chain the network serves (page {}..{}) \u2014 "
                    "discarding them",
                    kept.bottom->getHeight(), kept.top->getHeight(), epochBlocks.front()->getHeight(),
                    epochBlocks.back()->getHeight());
                // Thrown instead of returning REJECTED, since the page is not what is at fault
                // here: the region is. Rows and kept_ are still in place when the caller gets the
                // exception.
                throw std::runtime_error("kept staged region is not on the served chain");
            }
            // Counted as a page although no row is written, because its answer moved the walk past
            // the region.
            ++pagesAdded_;
            jumpBelowKept(kept);
            return PageResult::STAGED;
        }
        if (above.front()->getPreviousHash() != kept.top->getHash()) {
            logger_->warn(
                "Kept staged blocks #{}..#{} do not link under #{} (prev {}, kept top {}) \u2014 discarding them",
                kept.bottom->getHeight(), kept.top->getHeight(), above.front()->getHeight(),
                above.front()->getPreviousHash(), kept.top->getHash());
            throw std::runtime_error("kept staged region does not link into the chain being fetched");
        }
        epochBlocks = std::move(above);
    }

    const int64_t lowest = epochBlocks.front()->getHeight();
    const int64_t highestHeight = epochBlocks.back()->getHeight();
    if (const BlockPtr minBlock = minBlock_.load()) {
        // A late or repeated answer overlaps what is staged: with the walk down at #500, a page
        // #480..#500 is ignored without being treated as an error.
        if (highestHeight >= minBlock->getHeight()) {
            logger_->debug("Ignoring page {}..{}: already staged down to #{}", lowest, highestHeight,
                           minBlock->getHeight());
            return PageResult::STALE;
        }
        // The hash link joins two pages. The lowest block of a page has no predecessor to be
        // checked against inside that page, so its link is proved here, when the page below it
        // arrives.
        if (minBlock->getPreviousHash() != epochBlocks.back()->getHash()) {
            logger_->warn(
                "Epoch chain ({}..{}, top {}) does not link to already-staged #{} {} (prev {}); pages={} target=#{} {}",
                lowest, highestHeight, epochBlocks.back()->getHash(), minBlock->getHeight(), minBlock->getHash(),
                minBlock->getPreviousHash(), pagesAdded_, currentGenesisBlock_->getHeight(),
                currentGenesisBlock_->getHash());
            return PageResult::REJECTED;
        }
    }
    if (!isChainValid(epochBlocks)) return PageResult::REJECTED;

    // Written before minBlock_ moves: if saving throws, the walk still stands where it was and
    // nextPage asks for the same page again.
    temporaryBlockService_.save(stagingRows(epochBlocks));
    ++pagesAdded_;
    // The page ends directly above the kept region, for example #106 on a kept top #105. The
    // region's blocks need no new download, and the next request goes below its bottom.
    if (kept_ && epochBlocks.front()->getPreviousHash() == kept_->top->getHash()) {
        logger_->debug("Staged page {}..{} (#{}) above the kept region", lowest, highestHeight, pagesAdded_);
        jumpBelowKept(*kept_);
        return PageResult::STAGED;
    }
    minBlock_.store(epochBlocks.front());
    // The walk is complete when its lowest block touches the local chain, not when a certain
    // height or epoch is reached.
    completed_ = holds(*epochBlocks.front());
    logger_->debug("Staged page {}..{} (#{}); completed={}", lowest, highestHeight, pagesAdded_, completed_);
    return PageResult::STAGED;
}

// Applies the same fit test as add and the same derivation as nextPage to a page that has not been
// staged. While a kept region waits it gives no answer, because the jump below that region would
// change the next request.
std::optional<std::pair<int64_t, int64_t>> SyncSession::pageBelow(const std::vector<BlockPtr>& epochBlocks) const {
    LockGuard lock(mutex_);
    if (!syncMode_ || kept_ || epochBlocks.empty()) return std::nullopt;
    const BlockPtr* lowest = nullptr;
    const BlockPtr* highest = nullptr;
    for (const BlockPtr& block : epochBlocks) {
        if (!block) return std::nullopt;
        // Strict less-than here and greater-or-equal below pick the same blocks as the front and
        // back of the stable sort in add, even when two blocks share a height.
        if (!lowest || block->getHeight() < (*lowest)->getHeight()) lowest = &block;
        if (!highest || block->getHeight() >= (*highest)->getHeight()) highest = &block;
    }
    if (const BlockPtr minBlock = minBlock_.load()) {
        if ((*highest)->getHeight() >= minBlock->getHeight() || minBlock->getPreviousHash() != (*highest)->getHash()) {
            return std::nullopt;
        }
    }
    if (holds(**lowest)) return std::nullopt;
    if (isMain(**lowest)) return std::pair{pendingEpochIndex_, (*lowest)->getHeight()};
    return std::pair{static_cast<const GenesisBlock&>(**lowest).getEpochIndex() - 1, int64_t{0}};
}

// Expects the page sorted by ascending height and syncMode_ set, both of which add sees to before
// calling. The mode selects the full or the light set of checks for the main blocks.
bool SyncSession::isChainValid(const std::vector<BlockPtr>& page) const {
    const BlockValidationPipeline pipeline(*syncMode_ == SyncMode::FULL ? mainBlockValidator_.checkFullOnSync()
                                                                        : mainBlockValidator_.checkLightOnSync());
    // The page is ascending, so the last main block met is the highest one; it is handed to the
    // check of each main block after the first entry.
    const MainBlock* highestMain = nullptr;
    for (const BlockPtr& block : page) {
        if (isMain(*block)) highestMain = static_cast<const MainBlock*>(block.get());
    }
    if (!highestMain) return true;

    for (std::size_t i = 0; i < page.size(); ++i) {
        if (isMain(*page[i])) continue;
        const auto& genesis = static_cast<const GenesisBlock&>(*page[i]);
        try {
            GenesisBlockService::checkStructure(genesis);
        } catch (const std::exception& e) {
            logger_->warn("Rejecting synced genesis #{}: {}", genesis.getHeight(), e.what());
            return false;
        }
        // A genesis block inside the page has to follow its neighbour in both height and hash. At
        // index 0 there is no neighbour; that link is tested by add against the next page down.
        if (i > 0 && (page[i - 1]->getHeight() + 1 != genesis.getHeight() ||
                      page[i - 1]->getHash() != genesis.getPreviousHash())) {
            logger_->warn("Synced genesis #{} does not chain to #{}", genesis.getHeight(), page[i - 1]->getHeight());
            return false;
        }
    }

    // The transactions' signatures of the whole page, verified together on the shared pool here, before the
    // per-block checks take the chain lock and a read transaction: each block's own scope takes these verdicts.
    std::optional<SignatureVerdicts> verdicts;
    // The verdicts are declared outside this branch because they have to stay alive until the
    // verify calls further down are through. In light mode they stay empty.
    if (*syncMode_ == SyncMode::FULL) {
        try {
            std::vector<const Transaction*> txs;
            for (const BlockPtr& block : page) {
                if (!isMain(*block)) continue;
                for (const auto& tx : TransactionOrder::ofBlock(static_cast<const MainBlock&>(*block), true)) {
                    txs.push_back(tx.get());
                }
            }
            verdicts.emplace(mainBlockValidator_.verificationPool(), &mainBlockValidator_.admittedSignatures(),
                             std::move(txs));
            verdicts->workOut();
        } catch (const std::invalid_argument&) {
            // A missing entry, which the block's own checks refuse: each block's signatures are checked on their own.
            verdicts.reset();
        }
    }

    // The lowest block's predecessor is not in the page, so the block stands in for its own
    // predecessor and only the signature and hash checks run, which need no neighbour.
    if (isMain(*page.front())) {
        const BlockValidationPipeline alone({mainBlockValidator_.checkSignature(), mainBlockValidator_.checkHash()});
        const auto& first = static_cast<const MainBlock&>(*page.front());
        if (!mainBlockValidator_.verify(first, first, first, false, alone)) return false;
    }
    // Each later main block is verified against the entry directly below it, which may be a
    // genesis block. The first failure rejects the whole page, so no part of it is staged.
    for (std::size_t i = 1; i < page.size(); ++i) {
        if (!isMain(*page[i])) continue;
        if (!mainBlockValidator_.verify(*page[i], *page[i - 1], *highestMain, false, pipeline)) return false;
    }
    return true;
}

void SyncSession::jumpBelowKept(const KeptRegion& kept) {
    minBlock_.store(kept.bottom);
    // nextPage takes the epoch from here when the lowest block is a main block; left alone, the
    // index would still name the epoch of the last page fetched from above.
    pendingEpochIndex_ = epochOf(*kept.bottom);
    kept_.reset();
    completed_ = holds(*kept.bottom);
    logger_->info("Continuing below the {} kept block(s) at #{}; completed={}", kept.count, kept.bottom->getHeight(),
                  completed_);
}

// True when the local chain has the block or its direct predecessor. With a local tip #200, a
// lowest staged #201 built on it ends the walk without fetching #200; the block's own hash covers
// a page that already overlaps the local chain.
bool SyncSession::holds(const Block& block) const {
    return blockManager_.findByHash(block.getHash()).has_value() ||
           blockManager_.findByHash(block.getPreviousHash()).has_value();
}

// A genesis block states its epoch itself. A main block may carry none, and then the epoch last
// asked for is assumed.
int64_t SyncSession::epochOf(const Block& block) const {
    if (!isMain(block)) return static_cast<const GenesisBlock&>(block).getEpochIndex();
    return static_cast<const MainBlock&>(block).getEpochIndex().value_or(pendingEpochIndex_);
}

// The rows go first, so if deleting them throws, the walk is still active with its state
// unchanged. Mode, target and pending epoch index keep their last values; targetHeight reports
// nothing any more because active_ is false.
void SyncSession::clear() {
    LockGuard lock(mutex_);
    temporaryBlockService_.deleteAll();
    completed_ = false;
    minBlock_.store(nullptr);
    pagesAdded_ = 0;
    kept_.reset();
    active_.store(false);
}

void SyncSession::clearTemporaryBlocks() {
    LockGuard lock(mutex_);
    temporaryBlockService_.deleteAll();
}

bool SyncSession::isCompleted() const {
    LockGuard lock(mutex_);
    return completed_;
}

int64_t SyncSession::getPendingEpochIndex() const {
    LockGuard lock(mutex_);
    return pendingEpochIndex_;
}

SyncMode SyncSession::getSyncMode() const {
    LockGuard lock(mutex_);
    if (!syncMode_) throw std::logic_error("The sync session has not been started");
    return *syncMode_;
}

int64_t SyncSession::getPagesAdded() const {
    LockGuard lock(mutex_);
    return pagesAdded_;
}

std::optional<SyncSession::KeptRegion> SyncSession::getKept() const {
    LockGuard lock(mutex_);
    return kept_;
}

std::optional<int64_t> SyncSession::targetHeight() const {
    if (!active_.load()) return std::nullopt;
    const auto target = target_.load();
    if (!target) return std::nullopt;
    return target->getHeight();
}

std::vector<SyncSession::BlockPtr> SyncSession::getTemporaryBlocks(const std::vector<int64_t>& heights) const {
    // The service's row order is not relied on. Callers have to match blocks by height rather than
    // by position, since the result can be shorter than the list asked for; one unreadable row
    // fails the whole call.
    auto rows = temporaryBlockService_.byHeightIn(heights);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a->getHeight() < b->getHeight(); });
    std::vector<BlockPtr> blocks;
    blocks.reserve(rows.size());
    for (const auto& row : rows) blocks.push_back(deserialize(*row));
    return blocks;
}

std::optional<int64_t> SyncSession::lastStagedBetween(int64_t from, int64_t to) const {
    return temporaryBlockService_.maxHeightBetween(from, to);
}

std::vector<std::shared_ptr<TempBlock>> SyncSession::createTemporaryBlocks(const std::vector<BlockPtr>& blocks) {
    std::vector<std::shared_ptr<TempBlock>> rows;
    rows.reserve(blocks.size());
    for (const BlockPtr& block : blocks) rows.push_back(std::make_shared<TempBlock>(TempBlock::fromBlock(*block)));
    return rows;
}

std::vector<std::shared_ptr<TempBlock>> SyncSession::stagingRows(const std::vector<BlockPtr>& blocks) const {
    // Each row's serialised form and its hex are independent of the others: the page's rows are made on the
    // shared pool, and the first failure in page order is the one raised, as one block after the other would.
    std::vector<std::shared_ptr<TempBlock>> rows(blocks.size());
    std::vector<std::exception_ptr> failures(blocks.size());
    mainBlockValidator_.verificationPool().forEach(blocks.size(), 1, [&](std::size_t i) {
        // Each task writes only to its own slots in rows and failures, so no lock is needed.
        // Exceptions are parked here and raised on the calling thread once all tasks are done.
        try {
            rows[i] = std::make_shared<TempBlock>(TempBlock::fromBlock(*blocks[i]));
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return rows;
}

SyncSession::BlockPtr SyncSession::deserialize(const TempBlock& row) {
    BlockPtr block = row.toBlock();
    // A null result becomes an exception, so callers can use the returned block without a check.
    if (!block)
        throw SerializationException("The staged row at height " + std::to_string(row.getHeight()) + " holds no block");
    return block;
}

}  // namespace velmora
