#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}

namespace velmora {

// Process-wide latch: once a reason is set the stored chain is reported corrupt until the process ends.
// The first reason wins (one compare-and-set); readers never lock.
class ChainIntegrity {
public:
    static constexpr const char* OPERATOR_ACTION =
        "stop the node, delete its data directory (or its PostgreSQL database) and restart to resync";

    // `dataLocation` names where this node keeps its chain (credentials removed); the latch logs it on a line of
    // its own beside the operator's instruction.
    explicit ChainIntegrity(std::string dataLocation = {});
    ChainIntegrity(const ChainIntegrity&) = delete;
    ChainIntegrity& operator=(const ChainIntegrity&) = delete;

    // Latches the reason unless one is latched already; only the call that latched it logs. Never throws.
    void markCorrupt(const std::string& reason) noexcept;
    bool isCorrupt() const noexcept;
    std::optional<std::string> reason() const noexcept;

private:
    std::atomic<std::shared_ptr<const std::string>> reason_;
    std::string dataLocation_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
