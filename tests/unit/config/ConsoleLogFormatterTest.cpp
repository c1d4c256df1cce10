/*
 * Checks how one log event becomes one console line: time, padded level, thread, shortened logger
 * name and message. Events go straight to the formatter, without a logger or sink.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <regex>
#include <string>
#include <thread>

#include "velmora/config/ConsoleLogFormatter.h"

namespace velmora {
namespace {

// The event holds only views of logger and message, which live until format() has copied them. The
// thread shown is the one that calls this function.
std::string line(spdlog::level::level_enum level, const std::string& logger, const std::string& message, bool colour) {
    ConsoleLogFormatter formatter(colour);
    spdlog::details::log_msg msg(spdlog::string_view_t(logger.data(), logger.size()), level,
                                 spdlog::string_view_t(message.data(), message.size()));
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    return std::string(out.data(), out.size());
}

TEST(ConsoleLogFormatterTest, LinesCarryTimeLevelThreadLoggerAndMessage) {
    std::string text;
    std::thread worker([&] {
        // The name must be set inside the worker, before the line is made there. Linux allows 15
        // characters for it.
        pthread_setname_np(pthread_self(), "velmora-test");
        text = line(spdlog::level::info, "GenesisHolder", "Genesis seeded: x", false);
    });
    worker.join();
    // The time is coloured even with colour off; that flag governs the level and the message.
    EXPECT_TRUE(std::regex_match(text, std::regex("\033\\[35m\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\033\\[0m "
                                                  "INFO  \\[velmora-test\\] GenesisHolder - Genesis seeded: x\n")))
        << text;

    const std::string warn = line(spdlog::level::warn, "W", "careful", true);
    EXPECT_NE(warn.find("\033[31mWARN \033[0m"), std::string::npos) << warn;
    EXPECT_NE(warn.find(" - \033[31mcareful\033[0m\n"), std::string::npos) << warn;
    EXPECT_NE(line(spdlog::level::err, "E", "m", false).find(" ERROR ["), std::string::npos);
}

TEST(ConsoleLogFormatterTest, LongLoggerNamesKeepTheirLast36Characters) {
    const std::string name = "velmora.network.handler.network.codec.MessageEncoder";
    // The name has 52 characters, so the first 16 go and "handler.network.codec.MessageEncoder"
    // remains.
    EXPECT_EQ(ConsoleLogFormatter::shortName(name), name.substr(name.size() - 36));
    EXPECT_EQ(ConsoleLogFormatter::shortName("NodeRuntime"), "NodeRuntime");
    EXPECT_NE(line(spdlog::level::info, name, "m", false).find("] " + name.substr(name.size() - 36) + " - m"),
              std::string::npos);
}

}  // namespace
}  // namespace velmora
