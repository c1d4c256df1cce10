/*
 * Gives callers one place to ask about stored blocks of both kinds. Requests about a single kind
 * go to that kind's service, while questions about the whole chain are answered here by querying
 * both repositories inside one read-only transaction and combining the results. Storing goes
 * through add(), which takes the chain write lock before the service does its work. Validation
 * failures take another path: they become a range of heights handed to the chain integrity object,
 * and no block is touched.
 */
#include "velmora/service/block/BlockManager.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/Loggers.h"

namespace velmora {

BlockManager::BlockManager(const MainBlockRepo& mainBlockRepo, const GenesisBlockRepo& genesisBlockRepo,
                           MainBlockService& mainBlockService, GenesisBlockService& genesisBlockService,
                           const ConsensusProperties& consensusProperties, ChainIntegrity& chainIntegrity,
                           VelmoraLock& chainLock)
    : mainBlockRepo_(mainBlockRepo),
      genesisBlockRepo_(genesisBlockRepo),
      mainBlockService_(mainBlockService),
      genesisBlockService_(genesisBlockService),
      consensusProperties_(consensusProperties),
      chainIntegrity_(chainIntegrity),
      chainLock_(chainLock),
      logger_(Loggers::get("BlockManager")) {}

// Runs fn inside a read-only transaction on the main repository's database and returns its result
// by value. The return type is deduced, so this definition has to stay above the methods that call
// it.
template <class F>
auto BlockManager::readOnly(F&& fn) const {
    return mainBlockRepo_.database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) { return fn(); });
}

// The write guard is held until the block service returns, so no other holder of this lock can
// move the tip between the service's checks and its save. GenesisBlockService::add takes a write
// guard of its own inside this one; where both objects share one lock, the same thread must be
// able to take it twice.
void BlockManager::add(const BlockPtr& block) {
    WriteGuard guard(chainLock_);
    // A null pointer fails both casts and so ends in the same logic_error as an unknown kind.
    if (auto main = std::dynamic_pointer_cast<MainBlock>(block)) {
        mainBlockService_.add(main);
    } else if (auto genesis = std::dynamic_pointer_cast<GenesisBlock>(block)) {
        genesisBlockService_.add(*genesis);
    } else {
        throw std::logic_error("Wrong type");
    }
}

BlockManager::MainPtr BlockManager::createMainBlock() { return mainBlockService_.create(); }

BlockManager::GenesisPtr BlockManager::createGenesisBlock() { return genesisBlockService_.create(); }

bool BlockManager::isGenesisBlockRequired() const { return genesisBlockService_.isGenesisBlockRequired(); }

// An empty ledger comes back from findTip as null and is reported here as a runtime_error, whereas
// BlockService::lastBlock reports the same state with NotFoundException.
BlockManager::BlockPtr BlockManager::lastBlock() const {
    auto tip = readOnly([&] { return MainBlockService::findTip(mainBlockRepo_, genesisBlockRepo_); });
    if (!tip) throw std::runtime_error("The ledger holds no block");
    return tip;
}

int64_t BlockManager::tipHeight() const {
    return readOnly([&] {
        // The flag picks the end of the chain: true asks for the highest block of the kind, false,
        // used in avgProductionTime(), for the lowest. With main blocks up to 120 and a genesis
        // block at 121 the result is 121.
        const auto mainTop = mainBlockRepo_.findEndHeightStamp(true);
        const auto genesisTop = genesisBlockRepo_.findEndHeightStamp(true);
        if (!mainTop && !genesisTop) throw std::runtime_error("The ledger holds no block");
        if (!mainTop) return genesisTop->height;
        if (!genesisTop) return mainTop->height;
        return std::max(mainTop->height, genesisTop->height);
    });
}

BlockManager::MainPtr BlockManager::lastMainBlock() const { return mainBlockService_.last(); }

BlockManager::GenesisPtr BlockManager::lastGenesisBlock() const { return genesisBlockService_.last(); }

int64_t BlockManager::count() const {
    return readOnly([&] { return genesisBlockRepo_.count() + mainBlockRepo_.count(); });
}

// Example: a lowest main block at timestamp 1000 and a tip at height 10 with timestamp 31005 give
// 30005 / 10 = 3000, as integer division drops the remainder. The divisor is the tip's height, not
// a count of main blocks.
int64_t BlockManager::avgProductionTime() const {
    // Heights and timestamps alone: an epoch genesis block on top is read without its producer list.
    return readOnly([&]() -> int64_t {
        const auto mainTop = mainBlockRepo_.findEndHeightStamp(true);
        const auto genesisTop = genesisBlockRepo_.findEndHeightStamp(true);
        // Past this check at least one stamp is set, and the choice below relies on that: it
        // dereferences mainTop only when genesisTop is absent or not higher.
        if (!mainTop && !genesisTop) throw std::runtime_error("The ledger holds no block");
        // The tip of either kind; at equal heights the main block.
        const BlockHeightStamp tip =
            genesisTop && (!mainTop || genesisTop->height > mainTop->height) ? *genesisTop : *mainTop;
        const auto first = mainBlockRepo_.findEndHeightStamp(false);
        if (!first || tip.height <= 0) return 0;
        int64_t span = 0;
        // Signed overflow is undefined in C++, so the builtin does the subtraction and reports a
        // result that does not fit.
        if (__builtin_sub_overflow(tip.timestamp, first->timestamp, &span)) {
            throw std::overflow_error("Block timestamps out of range");
        }
        return span / tip.height;
    });
}

GenesisBlockRepo::EpochFigures BlockManager::lastEpochFigures() const {
    auto figures = genesisBlockRepo_.findTopEpochFigures();
    if (!figures) throw NotFoundException("Last block not found");
    return *figures;
}

// Main blocks are searched first. The optional is filled only with a found block, so a caller that
// sees a value need not test the pointer for null as well.
std::optional<BlockManager::BlockPtr> BlockManager::findByHash(const std::string& hash) const {
    return readOnly([&]() -> std::optional<BlockPtr> {
        if (auto main = mainBlockRepo_.findOneByHash(hash)) return main;
        if (auto genesis = genesisBlockRepo_.findOneByHash(hash)) return genesis;
        return std::nullopt;
    });
}

BlockManager::MainPtr BlockManager::mainBlockByHash(const std::string& hash) const {
    return mainBlockService_.byHash(hash);
}

BlockManager::GenesisPtr BlockManager::genesisBlockByHash(const std::string& hash) const {
    return genesisBlockService_.byHash(hash);
}

BlockManager::MainPtr BlockManager::previousMainBlock(const std::string& hash) const {
    return mainBlockService_.previousBlock(hash);
}

BlockManager::MainPtr BlockManager::nextMainBlock(const std::string& hash) const {
    return mainBlockService_.nextBlock(hash);
}

// The neighbour is the next lower genesis block, not the block directly beneath: with genesis
// blocks at 32 and 63, the one at 63 leads to 32.
BlockManager::GenesisPtr BlockManager::previousGenesisBlock(const std::string& hash) const {
    return genesisBlockService_.previousBlock(hash);
}

BlockManager::GenesisPtr BlockManager::nextGenesisBlock(const std::string& hash) const {
    return genesisBlockService_.nextBlock(hash);
}

BlockManager::GenesisPtr BlockManager::previousGenesisBlockByHeight(int64_t height) const {
    return genesisBlockService_.previousByHeight(height);
}

BlockManager::GenesisPtr BlockManager::findGenesisBlockByEpochIndex(int64_t epochIndex) const {
    return genesisBlockService_.findByEpochIndex(epochIndex);
}

std::vector<BlockManager::BlockPtr> BlockManager::allByHeightIn(const std::vector<int64_t>& heights) const {
    if (heights.empty()) return {};
    // Works on a sorted copy without duplicates, so 7, 3, 7 is queried as 3, 7.
    std::vector<int64_t> distinct = heights;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return readOnly([&] {
        std::vector<BlockPtr> blocks;
        for (auto& block : mainBlockRepo_.findAllByHeightInOrderByHeight(distinct)) blocks.push_back(std::move(block));
        for (auto& block : genesisBlockRepo_.findAllByHeightInOrderByHeight(distinct))
            blocks.push_back(std::move(block));
        // Main blocks were appended first and the sort is stable, so at equal heights the main
        // block stays ahead of the genesis block. A plain sort could swap them.
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const BlockPtr& a, const BlockPtr& b) { return a->getHeight() < b->getHeight(); });
        return blocks;
    });
}

Page<BlockManager::MainPtr> BlockManager::mainBlocks(const AppPageRequest& pageRequest) const {
    return mainBlockService_.all(pageRequest);
}

Page<BlockManager::GenesisPtr> BlockManager::genesisBlocks(const AppPageRequest& pageRequest) const {
    return genesisBlockService_.all(pageRequest);
}

std::vector<BlockManager::MainPtr> BlockManager::mainBlocksByEpochIndex(int64_t epochIndex, SyncMode syncMode) const {
    return mainBlockService_.blocksByEpochIndex(epochIndex, syncMode);
}

void BlockManager::mainBlocksByEpochIndex(int64_t epochIndex, SyncMode syncMode,
                                          const std::function<void(std::vector<MainPtr>&&)>& consumer) const {
    mainBlockService_.streamEpoch(epochIndex, syncMode, consumer);
}

MainBlockService::EpochPage BlockManager::mainBlocksPage(int64_t epochIndex, SyncMode syncMode, int64_t beforeHeight,
                                                         int32_t limit, std::optional<int64_t> floor) const {
    return mainBlockService_.blocksPage(epochIndex, syncMode, beforeHeight, limit, floor);
}

void BlockManager::latchFailedHeights(const std::vector<int64_t>& heights) {
    // front() and back() on an empty vector are undefined, so this return has to come before the
    // message is built.
    if (heights.empty()) {
        logger_->warn("No block heights given to report as failed; the chain is not marked corrupt");
        return;
    }
    // The message names the first and last entries, not the least and greatest, so callers should
    // pass ascending heights: 5, 6, 9 is reported as 5..9.
    chainIntegrity_.markCorrupt("blocks at heights " + std::to_string(heights.front()) + ".." +
                                std::to_string(heights.back()) + " failed validation / are on a dead fork");
}

void BlockManager::latchFailedEpoch(const GenesisBlock& genesisBlock) {
    const int64_t start = genesisBlock.getHeight() == 1 ? genesisBlock.getHeight() + 1 : genesisBlock.getHeight();
    // Both ends belong to the range, hence the minus one: 30 heights starting at 2 end at 31. An
    // epoch height of 0 leaves the list empty, and latchFailedHeights then only warns.
    const int64_t end = start + consensusProperties_.getEpochHeight() - 1;
    std::vector<int64_t> heights;
    std::string list = "[";
    for (int64_t h = start; h <= end; ++h) {
        if (h != start) list += ", ";
        list += std::to_string(h);
        heights.push_back(h);
    }
    list += "]";
    logger_->error("Error Validating Epoch {}  in range: {}", genesisBlock.getEpochIndex(), list);
    latchFailedHeights(heights);
}

}  // namespace velmora
