/*
 * Decides at start whether stored main blocks must be validated again. prepareDB compares the
 * consumed marker with the stored tip; unless they match, it builds a pipeline for the sync mode,
 * has lastValidBlockHeight walk the recent epochs, and passes the heights above the last good
 * block to the BlockManager. markCleanShutdown writes the hash which that comparison needs at the
 * next start.
 */
#include "velmora/component/core/DBChecker.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/Loggers.h"
#include "velmora/validation/block/BlockValidationPipeline.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {

DBChecker::DBChecker(BlockManager& blockManager, const MainBlockValidator& mainBlockValidator,
                     const ChainIntegrity& chainIntegrity, const std::string& configPath)
    : blockManager_(blockManager),
      mainBlockValidator_(mainBlockValidator),
      chainIntegrity_(chainIntegrity),
      marker_(markerFor(configPath)),
      logger_(Loggers::get("DBChecker")) {}

std::filesystem::path DBChecker::markerFor(const std::string& configPath) {
    if (configPath.empty()) throw std::invalid_argument("node.config-path is required");
    // Made absolute so that a bare file name also gets a real parent directory, and a later change
    // of working directory does not move the marker.
    const std::filesystem::path config = std::filesystem::absolute(configPath);
    std::string name = config.filename().string();
    constexpr std::string_view json = ".json";
    // The size test comes first because the subtraction is unsigned and would wrap for a short
    // name. "node.json" gives "node.clean-shutdown", while "node.conf" keeps its ending and gives
    // "node.conf.clean-shutdown".
    if (name.size() >= json.size() && name.compare(name.size() - json.size(), json.size(), json) == 0) {
        name.erase(name.size() - json.size());
    }
    return config.parent_path() / (name + ".clean-shutdown");
}

void DBChecker::prepareDB(SyncMode syncMode, std::stop_token stop) {
    const auto tip = blockManager_.lastBlock();
    // The marker is gone before the sweep begins, so a sweep that is stopped or throws leaves
    // nothing behind that would let the next start skip it.
    const auto markerText = marker_.consume();
    if (markerText && *markerText == tip->getHash()) {
        logger_->info(
            "Clean shutdown at tip #{}: stored blocks were validated when committed \u2014 skipping the boot sweep",
            tip->getHeight());
        return;
    }
    if (markerText) {
        logger_->info("Tip moved since the last clean shutdown (#{}) \u2014 validating the last two epochs",
                      tip->getHeight());
    } else {
        logger_->info(
            "No clean-shutdown marker (first boot after a crash or an older version) \u2014 validating the last two "
            "epochs");
    }
    const BlockValidationPipeline pipeline(syncMode == SyncMode::FULL ? mainBlockValidator_.checkFullOnSync()
                                                                      : mainBlockValidator_.checkLightOnSync());
    bool failed = false;
    const int64_t lastValid = lastValidBlockHeight(pipeline, stop, failed);
    const int64_t from = lastValid + 1;
    // A failed main block latches whatever the tip's kind; an epoch genesis tip above a sound sweep (a node
    // stopped right after committing it) lies above lastValid without any block having failed.
    const bool mainTip = tip->kind() == BlockKind::MAIN;
    // With the last good block at 118 and the tip at 120, from is 119 and heights 119 and 120 are
    // latched. When the tip itself passed, from is 121 and the range is empty.
    if (from <= tip->getHeight() && (mainTip || failed)) {
        logger_->error("Error Validating Latest Blocks in range: {}..{}", from, tip->getHeight());
        logger_->error("lastValidBlockHeight: {}, lastBlock.height: {}", lastValid, tip->getHeight());
        std::vector<int64_t> heights;
        // The cap limits only the memory reserved up front; a longer range still goes into the
        // list in full.
        heights.reserve(static_cast<std::size_t>(std::min<int64_t>(tip->getHeight() - from + 1, 1 << 20)));
        for (int64_t h = from; h <= tip->getHeight(); ++h) heights.push_back(h);
        blockManager_.latchFailedHeights(heights);
    }
    logger_->info("Prepare DB Finished..");
}

int64_t DBChecker::lastValidBlockHeight(const BlockValidationPipeline& pipeline, const std::stop_token& stop,
                                        bool& failed) {
    const auto lastGenesis = blockManager_.lastGenesisBlock();
    const int64_t lastEpoch = lastGenesis->getEpochIndex();
    const auto lastMain = blockManager_.lastMainBlock();
    // With the latest epoch at 7 the sweep covers 6 and 7; with it at 1, the lower bound leaves
    // epoch 1 alone.
    const int64_t start = std::max<int64_t>(lastEpoch - 1, 1);
    // The answer if the very first swept block fails. With the start epoch's genesis at height 101
    // this is 100, so the range reported by prepareDB begins at the genesis itself.
    int64_t lastValid = std::max<int64_t>(1, repositoryHeightBefore(start));
    for (int64_t epoch = start; epoch <= lastEpoch; ++epoch) {
        const auto genesis = blockManager_.findGenesisBlockByEpochIndex(epoch);
        if (!genesis)
            throw std::runtime_error("The genesis block of epoch " + std::to_string(epoch) + " is not stored");
        logger_->info("Checking validity of epoch #{}", epoch);
        const auto blocks = blockManager_.mainBlocksByEpochIndex(epoch, SyncMode::FULL);
        // The first main block of an epoch is checked against the epoch's genesis and each later
        // one against the block before it, so the list has to be in chain order.
        const Block* predecessor = genesis.get();
        std::shared_ptr<MainBlock> keep;  // keeps the predecessor alive across iterations
        for (const auto& block : blocks) {
            // Throwing, rather than returning lastValid, keeps an interrupted sweep from being
            // taken for a failed one: prepareDB then latches no heights.
            if (stop.stop_requested()) throw std::runtime_error("The boot sweep was interrupted");
            if (!mainBlockValidator_.verify(*block, *predecessor, *lastMain, false, pipeline)) {
                logger_->error("Block with height {} is invalid", block->getHeight());
                logger_->error("lastValidBlockHeight: {}", lastValid);
                logger_->error("lastMainBlock: {}", lastMain->getHeight());
                logger_->error("");
                failed = true;
                return lastValid;
            }
            lastValid = block->getHeight();
            keep = block;
            predecessor = keep.get();
        }
    }
    return lastValid;
}

int64_t DBChecker::repositoryHeightBefore(int64_t epochIndex) const {
    const auto genesis = blockManager_.findGenesisBlockByEpochIndex(epochIndex);
    if (!genesis) return 1;
    // A genesis at height 1 would give 0; the bound raises it to 1, the same answer as for an
    // epoch whose genesis is not stored.
    return std::max<int64_t>(1, genesis->getHeight() - 1);
}

void DBChecker::markCleanShutdown() noexcept {
    try {
        if (chainIntegrity_.isCorrupt()) return;
        const auto tip = blockManager_.lastBlock();
        marker_.write(tip->getHash());
    } catch (const std::exception& e) {
        // Logging can throw as well, and an exception leaving this noexcept method would end the
        // process.
        try {
            logger_->warn("Could not record the clean shutdown: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace velmora
