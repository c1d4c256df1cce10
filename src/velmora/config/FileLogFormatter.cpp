/*
 * Writes file log lines with the console formatter's timestamp, level and name helpers, leaving
 * out the thread name and the colours by level.
 */
#include "velmora/config/FileLogFormatter.h"

#include <string_view>

#include "velmora/config/ConsoleLogFormatter.h"

namespace velmora {

namespace {

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

}  // namespace

void FileLogFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    // The timestamp brings its magenta and reset codes into the file, so anything that parses
    // these lines has to expect them.
    ConsoleLogFormatter::appendTimestamp(msg, dest);
    append(dest, " ");
    append(dest, ConsoleLogFormatter::levelText(msg.level));
    append(dest, " ");
    append(dest, ConsoleLogFormatter::shortName(std::string_view(msg.logger_name.data(), msg.logger_name.size())));
    append(dest, " - ");
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    append(dest, "\n");
}

std::unique_ptr<spdlog::formatter> FileLogFormatter::clone() const { return std::make_unique<FileLogFormatter>(); }

}  // namespace velmora
