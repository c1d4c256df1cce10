/*
 * Checks a latch that keeps the first reason for corrupt chain data and ignores later ones, and
 * the exact error lines it logs at that moment. The fixture swaps the logger named
 * "ChainIntegrity" for one that writes to memory, so a test marks a latch and then reads back both
 * its state and the lines.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <string>
#include <thread>
#include <vector>

#include "velmora/component/core/ChainIntegrity.h"

namespace velmora {
namespace {

class ChainIntegrityTest : public testing::Test {
protected:
    void SetUp() override {
        // The sink keeps the last 64 lines, far more than a test here expects, so surplus log
        // lines would show up in the size checks. The _mt variant is needed because one test logs
        // from several threads.
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        sink->set_pattern("%l|%v");
        // Registering a name that is already taken throws, so a logger of that name must be
        // dropped first.
        spdlog::drop("ChainIntegrity");
        spdlog::register_logger(std::make_shared<spdlog::logger>("ChainIntegrity", sink));
    }
    void TearDown() override { spdlog::drop("ChainIntegrity"); }

    std::vector<std::string> lines() const { return sink->last_formatted(); }

    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

TEST_F(ChainIntegrityTest, ClearUntilTheFirstReasonWhichWinsAndIsLoggedOnce) {
    ChainIntegrity latch;
    EXPECT_FALSE(latch.isCorrupt());
    EXPECT_FALSE(latch.reason().has_value());

    latch.markCorrupt("blocks at heights 10..12 failed validation / are on a dead fork");
    latch.markCorrupt("another reason");
    latch.markCorrupt("blocks at heights 10..12 failed validation / are on a dead fork");

    EXPECT_TRUE(latch.isCorrupt());
    EXPECT_EQ(latch.reason(), "blocks at heights 10..12 failed validation / are on a dead fork");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0],
              "error|CHAIN INTEGRITY FAILURE: blocks at heights 10..12 failed validation / are on a dead fork \u2014 "
              "stop the node, delete its data directory (or its PostgreSQL database) and restart to resync\n");
}

TEST_F(ChainIntegrityTest, TheDataLocationIsNamedOnALineOfItsOwnAndTheInstructionStaysVerbatim) {
    ChainIntegrity latch("postgresql://127.0.0.1:5432/velmora");
    // With a data location given, a mark logs two lines, the second holding the location; the
    // second mark below adds neither.
    latch.markCorrupt("r");
    latch.markCorrupt("again");
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0],
              "error|CHAIN INTEGRITY FAILURE: r \u2014 stop the node, delete its data directory (or its PostgreSQL "
              "database) and restart to resync\n");
    EXPECT_EQ(lines()[1], "error|The chain data of this node is at postgresql://127.0.0.1:5432/velmora\n");
}

TEST_F(ChainIntegrityTest, ANewLatchStartsClear) {
    {
        ChainIntegrity first;
        first.markCorrupt("x");
    }
    ChainIntegrity restarted;
    EXPECT_FALSE(restarted.isCorrupt());
}

TEST_F(ChainIntegrityTest, ConcurrentMarksLatchExactlyOneReason) {
    ChainIntegrity latch;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&latch, i] { latch.markCorrupt("reason " + std::to_string(i)); });
    }
    // Destroying a jthread joins it, so all eight marks are done before the latch is read.
    threads.clear();
    ASSERT_TRUE(latch.reason().has_value());
    EXPECT_EQ(lines().size(), 1u);
    // Which thread wins is open, so the test only asks that the logged reason is the latched one.
    EXPECT_NE(lines()[0].find(*latch.reason()), std::string::npos);
}

}  // namespace
}  // namespace velmora
