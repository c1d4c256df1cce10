#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The file that vouches for an orderly stop: the tip hash and a line feed. Neither operation ever throws.
class CleanShutdownMarker {
public:
    explicit CleanShutdownMarker(std::filesystem::path file) : file_(std::move(file)) {}

    // Writes the hash and "\n", replacing any earlier content; a failure leaves the marker absent or stale.
    void write(const std::string& tipHash) const noexcept;
    // The trimmed content, or none when absent, unreadable or blank; the file is deleted in every case.
    std::optional<std::string> consume() const noexcept;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace velmora
