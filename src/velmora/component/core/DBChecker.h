#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "velmora/component/core/CleanShutdownMarker.h"
#include "velmora/core/sync/SyncMode.h"

namespace spdlog {
class logger;
}

namespace velmora {

class BlockManager;
class BlockValidationPipeline;
class ChainIntegrity;
class MainBlockValidator;

// The boot check of stored blocks: skipped when the clean-shutdown marker names the tip, otherwise the main blocks
// of the last two epochs are validated again and a failure latches the chain as corrupt (no block is deleted). Its
// shutdown operation records the tip in the marker. Takes no lock of its own.
class DBChecker {
public:
    DBChecker(BlockManager& blockManager, const MainBlockValidator& mainBlockValidator,
              const ChainIntegrity& chainIntegrity, const std::string& configPath);
    DBChecker(const DBChecker&) = delete;
    DBChecker& operator=(const DBChecker&) = delete;

    // The marker beside the configuration file: its name with one trailing ".json" replaced by ".clean-shutdown".
    static std::filesystem::path markerFor(const std::string& configPath);

    // Consumes the marker, then sweeps unless it names the tip. A stop request ends the sweep between blocks
    // (std::runtime_error, before "Prepare DB Finished.."). Errors other than a refused check reach the caller.
    void prepareDB(SyncMode syncMode, std::stop_token stop = {});
    // Records the tip; never throws. Writes nothing while the chain is latched corrupt, so that the next start
    // sweeps again and reports the damage instead of vouching for it.
    void markCleanShutdown() noexcept;

    const CleanShutdownMarker& marker() const noexcept { return marker_; }

private:
    // The height of the last main block that passed; `failed` tells whether a block failed the check.
    int64_t lastValidBlockHeight(const BlockValidationPipeline& pipeline, const std::stop_token& stop, bool& failed);
    int64_t repositoryHeightBefore(int64_t epochIndex) const;

    BlockManager& blockManager_;
    const MainBlockValidator& mainBlockValidator_;
    const ChainIntegrity& chainIntegrity_;
    CleanShutdownMarker marker_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
