#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>

namespace velmora {

// Passes on only the lines of one level to the sink it wraps (ERROR also takes the critical lines, which are
// written as ERROR), so that each log file holds one level.
class ExactLevelSink final : public spdlog::sinks::sink {
public:
    ExactLevelSink(spdlog::level::level_enum level, std::shared_ptr<spdlog::sinks::sink> target);

    bool accepts(spdlog::level::level_enum level) const noexcept;

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    spdlog::level::level_enum accepted_;
    std::shared_ptr<spdlog::sinks::sink> target_;
};

}  // namespace velmora
