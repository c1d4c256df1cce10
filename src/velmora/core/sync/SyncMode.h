#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora {

// How the node catches up: LIGHT without transactions, FULL with them. The byte code travels
// only in the epoch request; everywhere else a mode is written by its name.
// Used like an enumeration: SyncMode::FULL, switch (mode), mode == SyncMode::LIGHT.
class SyncMode {
public:
    enum Value : int8_t {
        LIGHT = 1,
        FULL = 2,
    };

    constexpr SyncMode(Value value) noexcept : value_(value) {}   // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }  // NOLINT(google-explicit-constructor)

    static constexpr std::array<Value, 2> values() noexcept { return {LIGHT, FULL}; }

    // Throws std::invalid_argument for a code no mode has.
    static SyncMode ofByte(int8_t code);
    // Exact, case-sensitive name; throws std::invalid_argument for any other text.
    static SyncMode valueOf(std::string_view name);

    constexpr int8_t toByte() const noexcept { return static_cast<int8_t>(value_); }
    std::string_view name() const noexcept;  // "LIGHT" / "FULL"

private:
    Value value_;
};

inline std::string_view toString(SyncMode mode) noexcept { return mode.name(); }

}  // namespace velmora
