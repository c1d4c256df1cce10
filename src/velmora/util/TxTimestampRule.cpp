/*
 * Judges a transaction's timestamp against a window around a reference time: the caller's clock at
 * intake, the block's own timestamp inside a block. Both static checks let everything pass while
 * the reference time is before the activation instant, then test the upper edge, then the lower
 * one, and return the first reason that applies. The member overloads only supply the stored
 * instant.
 */
#include "velmora/util/TxTimestampRule.h"

#include <charconv>
#include <limits>

#include "velmora/util/LaunchProperties.h"

namespace velmora {

namespace {

// Window ends saturate: a reference time near the ends of the 64-bit range must not wrap around.
int64_t plus(int64_t a, int64_t b) {
    // Compares before adding, because signed overflow is undefined. b must not be negative, or max
    // - b would itself overflow.
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

int64_t minus(int64_t a, int64_t b) {
    return a < std::numeric_limits<int64_t>::min() + b ? std::numeric_limits<int64_t>::min() : a - b;
}

}  // namespace

int64_t TxTimestampRule::parseActiveFrom(std::optional<std::string_view> property) {
    if (!property) return DEFAULT_ACTIVE_FROM_MS;
    std::string_view text = *property;
    // from_chars takes a "-" but not a "+"; a "+" followed by another sign is no number.
    if (!text.empty() && text.front() == '+') {
        // "+5" reads as 5 and "+-5" gives the default; a lone "+" leaves an empty text, which the
        // next check turns into the default.
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return DEFAULT_ACTIVE_FROM_MS;
    }
    if (text.empty()) return DEFAULT_ACTIVE_FROM_MS;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Both tests are needed: ec reports missing digits and values beyond 64 bits, while end shows
    // trailing text. "12ms" parses as 12 without an error but stops before the "m".
    if (ec != std::errc() || end != text.data() + text.size()) return DEFAULT_ACTIVE_FROM_MS;
    return value;
}

TxTimestampRule TxTimestampRule::fromLaunchProperties() {
    return TxTimestampRule(parseActiveFrom(LaunchProperties::get(ACTIVE_FROM_PROPERTY)));
}

std::optional<std::string> TxTimestampRule::violationAtIntake(int64_t txTimestamp, int64_t now, int64_t activeFrom) {
    // The clock decides whether the rule is active, not the transaction's timestamp, so backdating
    // a transaction does not exempt it.
    if (now < activeFrom) return std::nullopt;
    // Both edges are inclusive: with now = 100000000, timestamps from 78400000 to 100060000 pass.
    if (txTimestamp > plus(now, MAX_AHEAD_AT_INTAKE_MS)) return std::string(IN_FUTURE);
    if (txTimestamp < minus(now, MAX_AGE_MS)) return std::string(TOO_OLD_AT_INTAKE);
    return std::nullopt;
}

std::optional<std::string> TxTimestampRule::violationInBlock(int64_t txTimestamp, int64_t blockTimestamp,
                                                             int64_t activeFrom) {
    // No clock is read here, so a block gets the same answer whenever it is checked.
    if (blockTimestamp < activeFrom) return std::nullopt;
    if (txTimestamp > plus(blockTimestamp, MAX_AHEAD_IN_BLOCK_MS)) return std::string(AHEAD_OF_BLOCK);
    if (txTimestamp < minus(blockTimestamp, MAX_AGE_MS)) return std::string(TOO_OLD_AT_BLOCK);
    return std::nullopt;
}

std::optional<std::string> TxTimestampRule::violationAtIntake(int64_t txTimestamp, int64_t now) const {
    return violationAtIntake(txTimestamp, now, activeFromMs_);
}

std::optional<std::string> TxTimestampRule::violationInBlock(int64_t txTimestamp, int64_t blockTimestamp) const {
    return violationInBlock(txTimestamp, blockTimestamp, activeFromMs_);
}

}  // namespace velmora
