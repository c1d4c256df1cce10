#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora {

// How far a slot's approval of a block has come. The id is what travels in votes, certificates and
// slashing evidence; the name is the stage's text in log lines. Back from an id with
// DictionaryUtils::valueOf<BlockApprovalStage>, which fails with "Type ID not found".
class BlockApprovalStage {
public:
    enum Value : int8_t {
        IDLE = 1,
        PREPARE = 2,
        COMMIT = 3,
    };

    constexpr BlockApprovalStage(Value value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }           // NOLINT(google-explicit-constructor)

    // In declaration order.
    static constexpr std::array<Value, 3> values() noexcept { return {IDLE, PREPARE, COMMIT}; }

    constexpr int32_t getId() const noexcept { return static_cast<int32_t>(value_); }
    constexpr std::string_view name() const noexcept {
        switch (value_) {
            case IDLE:
                return "IDLE";
            case PREPARE:
                return "PREPARE";
            case COMMIT:
                return "COMMIT";
        }
        return "UNKNOWN";
    }

private:
    Value value_;
};

inline std::string_view toString(BlockApprovalStage stage) noexcept { return stage.name(); }

}  // namespace velmora
