#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Bounds the timestamp a signer put into a transaction: an intake window around the node's clock and an
// in-block window around the block's timestamp, both applying only from the activation instant on.
// The checks never throw; they return the reason a timestamp is refused, or nothing. The activation instant
// is a value of the ledger that owns the rule, read from the launch properties by the runtime.
class TxTimestampRule {
public:
    explicit TxTimestampRule(int64_t activeFromMs = DEFAULT_ACTIVE_FROM_MS) : activeFromMs_(activeFromMs) {}
    // The activation instant of the launch property `velmora.tx-timestamp-rule.active-from`.
    static TxTimestampRule fromLaunchProperties();

    static constexpr std::string_view ACTIVE_FROM_PROPERTY = "velmora.tx-timestamp-rule.active-from";
    static constexpr int64_t DEFAULT_ACTIVE_FROM_MS = 1789992000000;  // 2026-09-21 12:00:00 UTC
    static constexpr int64_t MAX_AGE_MS = 21600000;                   // 6 h, both windows
    static constexpr int64_t MAX_AHEAD_AT_INTAKE_MS = 60000;
    static constexpr int64_t MAX_AHEAD_IN_BLOCK_MS = 120000;

    static constexpr std::string_view IN_FUTURE = "Transaction timestamp is in the future (check the device clock)";
    static constexpr std::string_view TOO_OLD_AT_INTAKE =
        "Transaction timestamp is older than 6 h \u2014 sign it again";
    static constexpr std::string_view AHEAD_OF_BLOCK = "Transaction timestamp is ahead of its block";
    static constexpr std::string_view TOO_OLD_AT_BLOCK = "Transaction timestamp is older than 6 h at its block";

    int64_t activeFromMs() const noexcept { return activeFromMs_; }
    // The launch property's value as the rule reads it: a decimal signed 64-bit integer with an optional
    // sign and nothing else; absent or unreadable gives the default.
    static int64_t parseActiveFrom(std::optional<std::string_view> property);

    std::optional<std::string> violationAtIntake(int64_t txTimestamp, int64_t now) const;
    std::optional<std::string> violationInBlock(int64_t txTimestamp, int64_t blockTimestamp) const;

    // The same windows with an explicit activation instant.
    static std::optional<std::string> violationAtIntake(int64_t txTimestamp, int64_t now, int64_t activeFrom);
    static std::optional<std::string> violationInBlock(int64_t txTimestamp, int64_t blockTimestamp, int64_t activeFrom);

private:
    int64_t activeFromMs_;
};

}  // namespace velmora
