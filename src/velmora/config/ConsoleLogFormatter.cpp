/*
 * Turns one spdlog message into one console line by appending its pieces straight to spdlog's
 * buffer. format() drives static helpers that keep no state, and the file formatter reuses those
 * for the timestamp, the level text and the logger name, so a change to them shows in both
 * outputs. The colour flag governs the level and the message only; the timestamp keeps its magenta
 * codes either way.
 */
#include "velmora/config/ConsoleLogFormatter.h"

#include <pthread.h>

#include <array>
#include <chrono>
#include <ctime>

namespace velmora {

namespace {

constexpr std::string_view kMagenta = "\033[35m";
constexpr std::string_view kReset = "\033[0m";

// An empty result, as for trace and debug, means no colour; format() then leaves out the reset
// code too.
std::string_view levelColour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return "\033[1;31m";
        case spdlog::level::warn:
            return "\033[31m";
        case spdlog::level::info:
            return "\033[34m";
        default:
            return {};
    }
}

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

}  // namespace

std::string_view ConsoleLogFormatter::levelText(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO ";
        case spdlog::level::warn:
            return "WARN ";
        case spdlog::level::err:
        case spdlog::level::critical:
            return "ERROR";
        default:
            return "     ";
    }
}

// Keeps the end of the name: one of 40 characters loses its first 4. The result is a view into the
// argument, whose text must outlive it.
std::string_view ConsoleLogFormatter::shortName(std::string_view name) {
    return name.size() <= LOGGER_NAME_WIDTH ? name : name.substr(name.size() - LOGGER_NAME_WIDTH);
}

// Asks about the calling thread, so format() names the thread that logged only when it runs on
// that thread.
std::string ConsoleLogFormatter::currentThreadName() {
    std::array<char, 32> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0 && name[0] != '\0') {
        return std::string(name.data());
    }
    return std::to_string(static_cast<unsigned long>(pthread_self()));
}

void ConsoleLogFormatter::appendTimestamp(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
    std::tm local{};
    // localtime_r fills a tm of its own, so threads logging at once do not share localtime's
    // static result.
    localtime_r(&seconds, &local);
    std::array<char, 32> stamp{};
    const std::size_t stampLength = std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &local);
    append(dest, kMagenta);
    append(dest, std::string_view(stamp.data(), stampLength));
    append(dest, kReset);
}

void ConsoleLogFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const std::string_view colour = colour_ ? levelColour(msg.level) : std::string_view();
    appendTimestamp(msg, dest);
    append(dest, " ");
    append(dest, colour);
    append(dest, levelText(msg.level));
    if (!colour.empty()) append(dest, kReset);
    append(dest, " [");
    append(dest, currentThreadName());
    append(dest, "] ");
    append(dest, shortName(std::string_view(msg.logger_name.data(), msg.logger_name.size())));
    append(dest, " - ");
    append(dest, colour);
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    if (!colour.empty()) append(dest, kReset);
    append(dest, "\n");
}

// The copy has to carry the colour flag, or a cloned formatter would fall back to colour on.
std::unique_ptr<spdlog::formatter> ConsoleLogFormatter::clone() const {
    return std::make_unique<ConsoleLogFormatter>(colour_);
}

}  // namespace velmora
