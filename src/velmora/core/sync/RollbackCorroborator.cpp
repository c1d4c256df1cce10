/*
 * Counts distinct reporters of one expected hash; until expect sets that hash, report returns 0.
 */
#include "velmora/core/sync/RollbackCorroborator.h"

#include <algorithm>

namespace velmora {

void RollbackCorroborator::expect(const std::string& tipHash) {
    expected_ = tipHash;
    reporters_.clear();
}

int32_t RollbackCorroborator::report(const std::string& tipHash, const std::string& reporterId) {
    if (!expected_ || *expected_ != tipHash) return 0;
    // The linear search keeps reporters in first-report order, and a repeat leaves the count
    // unchanged.
    if (std::find(reporters_.begin(), reporters_.end(), reporterId) == reporters_.end()) {
        reporters_.push_back(reporterId);
    }
    return static_cast<int32_t>(reporters_.size());
}

void RollbackCorroborator::reset() noexcept {
    expected_.reset();
    reporters_.clear();
}

}  // namespace velmora
