/*
 * Filters by equality and not by threshold: a line reaches the wrapped sink only if its level,
 * with critical folded into error, equals the accepted one. Flush and formatting calls go straight
 * through.
 */
#include "velmora/config/ExactLevelSink.h"

#include <utility>

namespace velmora {

namespace {

// Applied to the configured level as well as the incoming one, so a sink built for critical also
// takes error lines.
spdlog::level::level_enum asWritten(spdlog::level::level_enum level) {
    return level == spdlog::level::critical ? spdlog::level::err : level;
}

}  // namespace

ExactLevelSink::ExactLevelSink(spdlog::level::level_enum level, std::shared_ptr<spdlog::sinks::sink> target)
    : accepted_(asWritten(level)), target_(std::move(target)) {}

bool ExactLevelSink::accepts(spdlog::level::level_enum level) const noexcept { return asWritten(level) == accepted_; }

void ExactLevelSink::log(const spdlog::details::log_msg& msg) {
    if (accepts(msg.level)) target_->log(msg);
}

void ExactLevelSink::flush() { target_->flush(); }

void ExactLevelSink::set_pattern(const std::string& pattern) { target_->set_pattern(pattern); }

void ExactLevelSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    target_->set_formatter(std::move(formatter));
}

}  // namespace velmora
