#pragma once

#include <spdlog/formatter.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// One console line: the date and time (yyyy-MM-dd HH:mm:ss, local time) in magenta, the level padded to five
// characters, the thread name in brackets, the logger name shortened to its last 36 characters, " - " and
// the message; the level and the message are coloured by level when colour is on.
class ConsoleLogFormatter final : public spdlog::formatter {
public:
    static constexpr std::size_t LOGGER_NAME_WIDTH = 36;

    explicit ConsoleLogFormatter(bool colour = true) : colour_(colour) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    // "INFO ", "WARN ", "ERROR", ...
    static std::string_view levelText(spdlog::level::level_enum level);
    // The last LOGGER_NAME_WIDTH characters of a longer name.
    static std::string_view shortName(std::string_view name);
    // The calling thread's name, or its id when it has none.
    static std::string currentThreadName();
    // The line's date and time (local) between the magenta and reset codes, as console and file lines start.
    static void appendTimestamp(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest);

private:
    bool colour_;
};

}  // namespace velmora
