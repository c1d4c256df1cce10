#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora {

// Another node process holds one of the lock files, or a lock file cannot be opened. The message names the folder.
class InstanceLockException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keeps a second node process off this node's data directory and configuration file, which would otherwise sign
// with the same node key in two places. Holds an exclusive flock on a lock file in the data directory and on one
// beside the configuration file until destroyed. flock belongs to the open file, so a crashed process releases it,
// and it never disturbs SQLite's own POSIX locks on the database file; config.json itself is not locked because
// every rewrite replaces it by rename. The lock files stay in place: removing one would race with a starting node.
class InstanceLock {
public:
    static constexpr const char* kDataDirectoryLockName = "velmora-node.lock";

    // Locks `<dataDirectory>/velmora-node.lock` when there is a data directory (creating the folder like the
    // database would), then `<configPath>.lock`. Throws InstanceLockException when another process holds either
    // or a lock file cannot be opened; nothing stays locked then.
    InstanceLock(const std::optional<std::filesystem::path>& dataDirectory, const std::filesystem::path& configPath);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    static std::filesystem::path configLockFile(const std::filesystem::path& configPath);
    // The lock files held, in the order taken.
    const std::vector<std::filesystem::path>& files() const noexcept { return files_; }

private:
    void take(const std::filesystem::path& file, const std::string& guarded);
    void releaseAll() noexcept;

    std::vector<int> fds_;
    std::vector<std::filesystem::path> files_;
};

}  // namespace velmora
