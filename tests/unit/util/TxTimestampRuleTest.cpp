/*
 * Checks the time window that a transaction must fit, first when it is taken in and then against
 * the timestamp of its block. Each check returns no value when the transaction is acceptable and a
 * refusal text otherwise, and applies only from an activation instant onwards. That instant is
 * read from a launch property, with a built-in default for a missing or malformed one. The
 * boundary tests use the static overloads, which take the instant as an argument and so need no
 * launch settings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "velmora/property/Settings.h"
#include "velmora/util/TxTimestampRule.h"

namespace velmora {
namespace {

// All times here are milliseconds since the epoch.
constexpr int64_t kFrom = TxTimestampRule::DEFAULT_ACTIVE_FROM_MS;
constexpr int64_t kYear = 365LL * 24 * 3600 * 1000;
using Rule = TxTimestampRule;

// The activation instant comes from the launch properties alone (not the environment or the command line),
// and each rule keeps the instant it was made with.
TEST(TxTimestampRule, ActivationInstantComesFromTheLaunchProperties) {
    ::setenv("VELMORA_TX_TIMESTAMP_RULE_ACTIVE_FROM", "5", 1);
    // Three sources give three different values, 5, 1000 and 7, so the result shows which one was
    // read. The first entry is the program name.
    const char* argv[] = {"velmora-node", "-Dvelmora.tx-timestamp-rule.active-from=+1000",
                          "--velmora.tx-timestamp-rule.active-from=7"};
    (void)Settings::fromProcess(3, argv);
    // The rule must be made after fromProcess, which records the properties that are read here
    // without any argument.
    const Rule rule = Rule::fromLaunchProperties();
    EXPECT_EQ(rule.activeFromMs(), 1000);
    const char* later[] = {"velmora-node", "-Dvelmora.tx-timestamp-rule.active-from=0"};
    (void)Settings::fromProcess(2, later);
    EXPECT_EQ(rule.activeFromMs(), 1000);  // a made rule does not change
    // The later fromProcess call has replaced the recorded property, so a new rule sees 0.
    EXPECT_EQ(Rule::fromLaunchProperties().activeFromMs(), 0);
    ::unsetenv("VELMORA_TX_TIMESTAMP_RULE_ACTIVE_FROM");
    // The instance overloads use its instant: 1000 ms after the epoch the rule applies.
    EXPECT_EQ(rule.violationAtIntake(kYear, 1000), std::string(Rule::IN_FUTURE));
    // One millisecond before the instant nothing is refused, even a timestamp a year ahead.
    EXPECT_EQ(rule.violationAtIntake(kYear, 999), std::nullopt);
    EXPECT_EQ(rule.violationInBlock(kYear, 1000), std::string(Rule::AHEAD_OF_BLOCK));
    // A default-made rule ignores the recorded property and uses the built-in instant.
    EXPECT_EQ(Rule().activeFromMs(), kFrom);
}

TEST(TxTimestampRule, LaunchPropertyParsing) {
    // At most one sign and then decimal digits that fit in 64 bits are accepted. Anything else,
    // surrounding spaces included, falls back to the default instead of failing.
    const struct {
        std::optional<std::string_view> property;
        int64_t expected;
    } cases[] = {
        {std::nullopt, kFrom},
        {"abc", kFrom},
        {"", kFrom},
        {" 1000", kFrom},
        {"1000 ", kFrom},
        {"+1000", 1000},
        {"0", 0},
        {"-5", -5},
        {"+-5", kFrom},
        {"++5", kFrom},
        {"-", kFrom},
        {"+", kFrom},
        {"1e3", kFrom},
        {"0x10", kFrom},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", kFrom},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-9223372036854775809", kFrom},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rule::parseActiveFrom(c.property), c.expected) << c.property.value_or("(absent)");
    EXPECT_EQ(kFrom, 1789992000000);
}

TEST(TxTimestampRule, IntakeWindow) {
    // Late enough for the rule to be active. Only this clock value is compared with the activation
    // instant: now - 21600001 lies before kFrom and is still refused.
    const int64_t now = kFrom + 5000;
    const std::string future(Rule::IN_FUTURE);
    const std::string old(Rule::TOO_OLD_AT_INTAKE);
    EXPECT_EQ(old, "Transaction timestamp is older than 6 h \xE2\x80\x94 sign it again");
    EXPECT_EQ(future, "Transaction timestamp is in the future (check the device clock)");
    // Both ends are inclusive: 60000 ms ahead and 21600000 ms (6 h) behind still pass, one
    // millisecond further does not.
    const struct {
        int64_t t;
        int64_t now;
        std::optional<std::string> expected;
    } cases[] = {
        {kFrom + kYear, kFrom - 1, std::nullopt},  // before the activation instant anything goes
        {kFrom + kYear, kFrom, future},
        {now + 60000, now, std::nullopt},
        {now + 60001, now, future},
        {now - 21600000, now, std::nullopt},
        {now - 21600001, now, old},
        {now + 90000, now, future},
        {now, now, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Rule::violationAtIntake(c.t, c.now, kFrom), c.expected) << c.t - c.now;
}

TEST(TxTimestampRule, InBlockWindowDependsOnTheBlockTimestampOnly) {
    const int64_t b = kFrom + 5000;
    const std::string ahead(Rule::AHEAD_OF_BLOCK);
    const std::string old(Rule::TOO_OLD_AT_BLOCK);
    EXPECT_EQ(ahead, "Transaction timestamp is ahead of its block");
    EXPECT_EQ(old, "Transaction timestamp is older than 6 h at its block");
    // The block window allows 120000 ms ahead, twice the intake allowance, with the same 6 h
    // behind.
    EXPECT_EQ(Rule::violationInBlock(b + 120000, b, kFrom), std::nullopt);
    EXPECT_EQ(Rule::violationInBlock(b + 120001, b, kFrom), ahead);
    EXPECT_EQ(Rule::violationInBlock(b - 21600000, b, kFrom), std::nullopt);
    EXPECT_EQ(Rule::violationInBlock(b - 21600001, b, kFrom), old);
    EXPECT_EQ(Rule::violationInBlock(kFrom + kYear, kFrom - 1, kFrom), std::nullopt);  // an old block accepts anything
    // 90 s ahead of the clock: refused at intake, but inside a block built at that moment.
    EXPECT_NE(Rule::violationAtIntake(b + 90000, b, kFrom), std::nullopt);
    EXPECT_EQ(Rule::violationInBlock(b + 90000, b, kFrom), std::nullopt);
    // An activation instant of 0 or less applies at every time.
    EXPECT_EQ(Rule::violationInBlock(0, 21600001, 0), old);
    // Negative times follow the same arithmetic: the block at -5 is past the activation at -10,
    // and the transaction is 21600001 ms older than the block.
    EXPECT_EQ(Rule::violationInBlock(-21600001 - 5, -5, -10), old);
}

TEST(TxTimestampRule, WindowEndsNeverOverflow) {
    // With the activation at min the rule is active at every instant. A plain now + 60000 near max
    // would wrap to a negative limit and refuse a transaction stamped now; now - 21600000 near min
    // would wrap the other way.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(Rule::violationAtIntake(max, max, min), std::nullopt);
    // The distance between min and max does not fit in 64 bits either, so a plain subtraction
    // would give the wrong answer here.
    EXPECT_EQ(Rule::violationAtIntake(min, max, min), std::string(Rule::TOO_OLD_AT_INTAKE));
    EXPECT_EQ(Rule::violationAtIntake(min, min, min), std::nullopt);
    EXPECT_EQ(Rule::violationAtIntake(max, min, min), std::string(Rule::IN_FUTURE));
    EXPECT_EQ(Rule::violationInBlock(max, max - 1, min), std::nullopt);
    EXPECT_EQ(Rule::violationInBlock(min, min + 1, min), std::nullopt);
}

}  // namespace
}  // namespace velmora
