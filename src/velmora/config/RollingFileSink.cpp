#include "velmora/config/RollingFileSink.h"

#include <array>
#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>

namespace velmora {

namespace {

std::string localDateOf(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    std::array<char, 16> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d", &local);
    return std::string(text.data(), length);
}

// The date of a file's last change, in the same local calendar as the lines.
std::string lastChangeDate(const std::filesystem::path& path) {
    const auto changed = std::filesystem::last_write_time(path);
    const auto system = std::chrono::file_clock::to_sys(changed);
    return localDateOf(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system)));
}

}  // namespace

RollingFileSink::RollingFileSink(std::filesystem::path directory, std::string baseName, std::uintmax_t maxBytes)
    : directory_(std::move(directory)), baseName_(std::move(baseName)), maxBytes_(maxBytes) {
    std::filesystem::create_directories(directory_);
    const std::filesystem::path path = activePath();
    open(false);
    if (size_ > 0) fileDate_ = lastChangeDate(path);
}

std::string RollingFileSink::rolledName(std::string_view baseName, std::string_view date, std::uint32_t sequence) {
    std::string name(baseName);
    name += '-';
    name += date;
    name += '.';
    name += std::to_string(sequence);
    name += ".log";
    return name;
}

std::string RollingFileSink::localDate(spdlog::log_clock::time_point time) {
    return localDateOf(spdlog::log_clock::to_time_t(time));
}

void RollingFileSink::open(bool truncate) {
    opened_ = false;
    file_.open(activePath().string(), truncate);
    opened_ = true;
    size_ = file_.size();
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // After a failed reopen the file is opened again (appending) before anything is written to it.
    if (!opened_) open(false);
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::string date = localDate(msg.time);
    std::string failure;
    if (size_ > 0 && (date != fileDate_ || size_ + line.size() > maxBytes_)) failure = roll();
    if (size_ == 0) fileDate_ = std::move(date);
    file_.write(line);
    size_ += line.size();
    // Reported through the logger's error handler once the line is safe.
    if (!failure.empty()) throw spdlog::spdlog_ex(failure);
}

void RollingFileSink::flush_() {
    if (opened_) file_.flush();
}

std::string RollingFileSink::roll() {
    file_.close();
    opened_ = false;
    std::error_code error;
    std::uint32_t sequence = 0;
    while (std::filesystem::exists(directory_ / rolledName(baseName_, fileDate_, sequence), error)) ++sequence;
    if (!error) std::filesystem::rename(activePath(), directory_ / rolledName(baseName_, fileDate_, sequence), error);
    // A file that cannot be renamed is continued rather than lost; the next line tries again.
    open(!error);
    return error ? "cannot roll " + activePath().string() + ": " + error.message() : std::string();
}

}  // namespace velmora
