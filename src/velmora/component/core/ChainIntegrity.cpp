/*
 * Holds the first reported reason in an atomic shared pointer, where null means that nothing has
 * been latched.
 */
#include "velmora/component/core/ChainIntegrity.h"

#include <spdlog/spdlog.h>

#include "velmora/util/Loggers.h"

namespace velmora {

ChainIntegrity::ChainIntegrity(std::string dataLocation)
    : dataLocation_(std::move(dataLocation)), logger_(Loggers::get("ChainIntegrity")) {}

void ChainIntegrity::markCorrupt(const std::string& reason) noexcept {
    try {
        auto latched = std::make_shared<const std::string>(reason);
        std::shared_ptr<const std::string> none;
        // The exchange succeeds only against null, so when several threads report at once, one
        // stores its reason and goes on to log while the others return here.
        if (!reason_.compare_exchange_strong(none, latched)) return;
        logger_->error("CHAIN INTEGRITY FAILURE: {} \u2014 {}", reason, OPERATOR_ACTION);
        if (!dataLocation_.empty()) logger_->error("The chain data of this node is at {}", dataLocation_);
    } catch (...) {
        // An allocation failure leaves the latch as it was; logging failures are swallowed.
    }
}

bool ChainIntegrity::isCorrupt() const noexcept { return reason_.load() != nullptr; }

std::optional<std::string> ChainIntegrity::reason() const noexcept {
    auto latched = reason_.load();
    if (!latched) return std::nullopt;
    // Copying the text may fail to allocate, so none can be returned even while isCorrupt is true.
    try {
        return *latched;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace velmora
