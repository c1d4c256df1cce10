#pragma once

#include <spdlog/formatter.h>

#include <memory>

namespace velmora {

// One log-file line: the date and time (yyyy-MM-dd HH:mm:ss, local time) between the magenta and reset codes,
// the level padded to five characters, the logger name shortened to its last 36 characters, " - " and the
// message. No thread name and no level colours: those are the console's.
class FileLogFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace velmora
