/*
 * Tests a checker that asks a list of NTP servers for the clock offset, keeps a status and
 * requests its own next run. Responders on loopback answer with chosen offsets or stay silent. The
 * fixture's schedule callback records the requested delays instead of waiting, so a test plays the
 * timer by calling check() after init(), then compares status, delays, log lines and request
 * counts. Two tests do without the fixture: one checks the retry arithmetic alone, the other the
 * checker with its own timer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network/handler/HandlerSupport.h"
#include "support/ntp/SntpResponder.h"
#include "velmora/component/network/ClockChecker.h"
#include "velmora/component/network/NtpClient.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using test::LogLines;
using test::SntpResponder;

// A checker whose successors are only recorded, against responders on loopback that share its pinned clock.
class ClockCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setFixed(1798761600000LL);
        // The captured log is static and shared by the tests of this class, so lines from an
        // earlier test have to go.
        log->clear();
    }

    SntpResponder& server(int64_t offset, SntpResponder::Mode mode = SntpResponder::Mode::ANSWER) {
        // Held by pointer so that the returned references stay valid when the vector grows.
        servers.push_back(std::make_unique<SntpResponder>(offset, mode, [this] { return clock.nowMillis(); }));
        return *servers.back();
    }
    ClockChecker& checker(std::vector<std::string> entries, int64_t threshold = 250) {
        properties.setNtpServers(std::move(entries));
        properties.setNtpOffsetThreshold(threshold);
        // Only the delay is kept and the function is dropped, so no check runs on its own. Each
        // call replaces the checker of the call before, whose reference is then dead.
        made = std::make_unique<ClockChecker>(
            properties, client, [this](int64_t delay, std::function<void()>) { delays.push_back(delay); });
        return *made;
    }
    // What the checker logged above TRACE.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& line : log->lines()) {
            if (line.rfind("trace ", 0) != 0) out.push_back(line);
        }
        return out;
    }

    static inline std::shared_ptr<LogLines> log = LogLines::capture("ClockChecker");
    Clock clock;
    NtpClient client{clock, std::chrono::milliseconds(150)};
    NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    std::vector<std::unique_ptr<SntpResponder>> servers;
    std::vector<int64_t> delays;
    // Declared last and so destroyed first, while the client, properties and delays it uses still
    // exist.
    std::unique_ptr<ClockChecker> made;
};

TEST_F(ClockCheckerTest, OneServerWithinTheThresholdIsEnough) {
    auto& c = checker({server(120).entry(), server(-900).entry(), server(2000).entry(),
                       server(0, SntpResponder::Mode::SILENT).entry()});
    c.init();
    EXPECT_EQ(c.getStatus(), ClockSyncStatus::SYNCHRONIZED);
    EXPECT_TRUE(lines().empty());
    // After a good check the next one is due in an hour.
    EXPECT_EQ(delays, std::vector<int64_t>{3600000});
    for (const auto& s : servers) EXPECT_EQ(s->requests(), 1);  // every server is asked, also after a good one
    EXPECT_EQ(log->startingWith("trace "),
              std::vector<std::string>{"trace Ntp server: " + servers[3]->entry() + " is unavailable"});
    EXPECT_FALSE(client.isOpen());
}

TEST_F(ClockCheckerTest, TheBestAbsoluteOffsetDecides) {
    // The smallest absolute offset has to be strictly below the threshold: 250 against 250 fails,
    // 300 against 301 passes, and 249 beside -251 and 700 passes 250. On failure that smallest
    // offset is also the one logged.
    const struct {
        const char* name;
        std::vector<int64_t> offsets;
        int64_t threshold;
        bool inSync;
        int64_t logged;  // the offset of the INFO line
    } cases[] = {
        {"exactly the threshold", {250, -400}, 250, false, 250},
        {"a negative offset counts by its size", {-300}, 250, false, 300},
        {"below the threshold", {-300}, 301, true, 0},
        {"the nearest of several", {-251, 700, 249}, 250, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        delays.clear();
        servers.clear();
        std::vector<std::string> entries;
        for (int64_t offset : c.offsets) entries.push_back(server(offset).entry());
        auto& check = checker(entries, c.threshold);
        check.init();
        EXPECT_EQ(check.getStatus(), c.inSync ? ClockSyncStatus::SYNCHRONIZED : ClockSyncStatus::NOT_SYNCHRONIZED);
        if (c.inSync) {
            EXPECT_TRUE(lines().empty());
            EXPECT_EQ(delays, std::vector<int64_t>{3600000});
        } else {
            EXPECT_EQ(lines(), std::vector<std::string>{"info Clock is not synchronised: offset " +
                                                        std::to_string(c.logged) + " is critical"});
            ASSERT_EQ(delays.size(), 1u);
            // A first retry waits 5 seconds plus a jitter of up to 3.
            EXPECT_GE(delays[0], 5000);
            EXPECT_LE(delays[0], 8000);
        }
    }
}

TEST_F(ClockCheckerTest, SilenceBacksOffUntilOneGoodCheck) {
    auto& silent = server(0, SntpResponder::Mode::SILENT);
    auto& c = checker({silent.entry(), "no-such-host.invalid", "127.0.0.1:bad"});
    // The base doubles from 5 seconds and stops at 60, where the fifth step would give 80; the
    // upper bounds add 3 seconds of jitter.
    const struct {
        int64_t low, high;
    } expected[] = {{5000, 8000}, {10000, 13000}, {20000, 23000}, {40000, 43000}, {60000, 63000}, {60000, 63000}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i + 1);
        log->clear();
        if (i == 0) {
            c.init();
        } else {
            c.check();
        }
        EXPECT_EQ(c.getStatus(), ClockSyncStatus::NOT_SYNCHRONIZED);
        EXPECT_EQ(c.consecutiveFailures(), static_cast<int32_t>(i + 1));
        EXPECT_EQ(lines(), std::vector<std::string>{"error Clock is not synchronised: nobody answered (attempt " +
                                                    std::to_string(i + 1) + ", retrying shortly)"});
        ASSERT_EQ(delays.size(), i + 1);
        EXPECT_GE(delays[i], expected[i].low);
        EXPECT_LE(delays[i], expected[i].high);
        // Each entry failed on its own line, under its own text, and the next was still asked.
        const auto traces = log->startingWith("trace ");
        ASSERT_EQ(traces.size(), 3u);
        EXPECT_EQ(traces[0], "trace Ntp server: " + silent.entry() + " is unavailable");
        EXPECT_EQ(
            traces[1].rfind("trace Ntp server: no-such-host.invalid error: cannot resolve no-such-host.invalid", 0), 0u)
            << traces[1];
        EXPECT_EQ(traces[2], "trace Ntp server: 127.0.0.1:bad error: bad port in NTP server entry 127.0.0.1:bad");
        EXPECT_FALSE(client.isOpen());
    }
    EXPECT_EQ(silent.requests(), 6);

    silent.setMode(SntpResponder::Mode::ANSWER);
    log->clear();
    c.check();
    EXPECT_EQ(c.getStatus(), ClockSyncStatus::SYNCHRONIZED);
    EXPECT_EQ(c.consecutiveFailures(), 0);
    EXPECT_EQ(delays.back(), 3600000);
    EXPECT_TRUE(lines().empty());

    silent.setMode(SntpResponder::Mode::SILENT);
    c.check();
    EXPECT_EQ(c.consecutiveFailures(), 1);
    // The good check has reset the count, so the wait is back at the first step and not at 60
    // seconds.
    EXPECT_LE(delays.back(), 8000);
}

TEST(ClockCheckerRetryTest, RetryDelaysDoubleToTheCeilingAndClampTheJitter) {
    // Counts below one are treated as one and the jitter is clamped to 0 to 3000: three failures
    // with jitter 1 give 5000 * 4 + 1 = 20001, and two with INT64_MAX give 10000 + 3000. Counts
    // such as 40 or INT32_MAX must reach the ceiling without overflowing on the way.
    const struct {
        int32_t failures;
        int64_t jitter, delay;
    } cases[] = {
        {0, 0, 5000},    {1, 0, 5000},          {2, 0, 10000},         {3, 1, 20001},         {4, 3000, 43000},
        {5, 0, 60000},   {40, 0, 60000},        {-7, 0, 5000},         {INT32_MAX, 0, 60000}, {1, -1, 5000},
        {1, 3001, 8000}, {2, INT64_MIN, 10000}, {2, INT64_MAX, 13000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClockChecker::retryDelayMs(c.failures, c.jitter), c.delay) << c.failures << " " << c.jitter;
    }
    for (int i = 0; i < 50; ++i) {
        // Without a jitter argument one is drawn, so the result can only be checked as a range.
        const int64_t drawn = ClockChecker::retryDelayMs(1);
        EXPECT_GE(drawn, 5000);
        EXPECT_LE(drawn, 8000);
    }
}

TEST(ClockCheckerTimerTest, WithItsOwnTimerTheArmedCheckEndsWithTheChecker) {
    Clock clock;
    NtpClient client{clock, std::chrono::milliseconds(100)};
    SntpResponder answering;
    NodeProperties properties = NodeProperties::fromSettings(Settings::load({}, {}));
    properties.setNtpServers({answering.entry()});
    // No schedule callback is given, so the checker arms a timer of its own for the next check. It
    // is declared last and destroyed first; the test can finish promptly only if that ends the
    // pending wait.
    ClockChecker checker(properties, client);
    checker.init();
    EXPECT_EQ(checker.getStatus(), ClockSyncStatus::SYNCHRONIZED);
    EXPECT_EQ(answering.requests(), 1);
}

}  // namespace
}  // namespace velmora
