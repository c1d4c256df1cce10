#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The distinct producers that reported the expected tip as unknown during the latest wave of availability
// requests. Used by the synchroniser's worker only; holds no lock.
class RollbackCorroborator {
public:
    // The hash becomes the expected tip; the reporters gathered so far are forgotten.
    void expect(const std::string& tipHash);
    // 0 when the hash is not the expected tip; otherwise the reporter joins (once) and the number of distinct
    // reporters is returned.
    int32_t report(const std::string& tipHash, const std::string& reporterId);
    void reset() noexcept;

    const std::optional<std::string>& expected() const noexcept { return expected_; }
    const std::vector<std::string>& reporters() const noexcept { return reporters_; }

private:
    std::optional<std::string> expected_;
    std::vector<std::string> reporters_;  // in the order of their first report
};

}  // namespace velmora
