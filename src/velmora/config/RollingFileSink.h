#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

// A log file that rolls daily and by size. Lines go to <directory>/<base>.log (for example AppInfo.log); when a
// line's local date differs from the date of the lines already in the file, or the line would take the file
// past maxBytes, the file is renamed to <base>-<yyyy-MM-dd>.<n>.log, named after the date of the lines it holds
// with the next free sequence number n of that date (from 0), and a new <base>.log is started. A file left by
// an earlier run is continued, its date taken from its last change. Thread-safe.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uintmax_t DEFAULT_MAX_BYTES = 100ull * 1024 * 1024;

    // Creates the directory and opens the file; spdlog::spdlog_ex or std::filesystem::filesystem_error when
    // either cannot be done.
    RollingFileSink(std::filesystem::path directory, std::string baseName, std::uintmax_t maxBytes = DEFAULT_MAX_BYTES);

    // "AppInfo-2026-12-26.0.log" for ("AppInfo", "2026-12-26", 0).
    static std::string rolledName(std::string_view baseName, std::string_view date, std::uint32_t sequence);
    // "2026-12-26": the local date of the instant.
    static std::string localDate(spdlog::log_clock::time_point time);

    std::filesystem::path activePath() const { return directory_ / (baseName_ + ".log"); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open(bool truncate);
    // Renames the file and starts a new one; the failure's text, empty when it rolled.
    std::string roll();

    std::filesystem::path directory_;
    std::string baseName_;
    std::uintmax_t maxBytes_;
    spdlog::details::file_helper file_;
    bool opened_ = false;
    std::uintmax_t size_ = 0;
    std::string fileDate_;  // the date of the lines in the file; empty while it holds none
};

}  // namespace velmora
