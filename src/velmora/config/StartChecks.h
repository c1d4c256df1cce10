#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::startchecks {

// What the start-up checks of files and folders say in their messages.

inline std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The absolute, normalised form of a path for messages; the path as given when it has none.
inline std::string shown(const std::filesystem::path& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute.lexically_normal()).string();
}

// The folder a file lives in; "." for a bare file name.
inline std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace velmora::startchecks
