/*
 * Takes one or two exclusive file locks in the constructor and gives them up in the destructor, so
 * owning the object is what holds them. Each lock goes through take(), which opens the file, skips
 * it if this object already holds the same one, and otherwise records descriptor and path in
 * parallel lists. releaseAll() empties both lists, and serves a constructor that fails half way as
 * well as normal destruction.
 */
#include "velmora/config/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "velmora/config/StartChecks.h"

namespace velmora {

namespace {

using startchecks::errnoText;
using startchecks::folderOf;
using startchecks::shown;

}  // namespace

InstanceLock::InstanceLock(const std::optional<std::filesystem::path>& dataDirectory,
                           const std::filesystem::path& configPath) {
    try {
        if (dataDirectory) {
            // An empty path stands for the working directory: "" becomes ".", and the lock file is
            // then ./velmora-node.lock.
            const std::filesystem::path dir = dataDirectory->empty() ? std::filesystem::path(".") : *dataDirectory;
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            if (ec) throw InstanceLockException("Cannot create the data directory " + shown(dir) + ": " + ec.message());
            take(dir / kDataDirectoryLockName, "the data directory " + shown(dir));
        }
        take(configLockFile(configPath),
             "the node configuration file " + shown(configPath) + " (folder " + shown(folderOf(configPath)) + ")");
    } catch (...) {
        // The destructor does not run when a constructor throws, so a first lock already taken
        // must be dropped here.
        releaseAll();
        throw;
    }
}

InstanceLock::~InstanceLock() { releaseAll(); }

std::filesystem::path InstanceLock::configLockFile(const std::filesystem::path& configPath) {
    // += appends text without a separator, so config.json gives config.json.lock beside it; /=
    // would give config.json/.lock.
    std::filesystem::path file = configPath;
    file += ".lock";
    return file;
}

void InstanceLock::take(const std::filesystem::path& file, const std::string& guarded) {
    // Read-only is enough for flock, and an existing lock file then needs no write permission.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw InstanceLockException("Cannot open the lock file " + shown(file) + " of " + guarded + ": " +
                                    errnoText(errno));
    }
    struct stat taken {};
    if (::fstat(fd, &taken) == 0) {
        // Both lock files may be one (the database beside config.json, named alike): a second flock on it from
        // this process would refuse the process itself.
        for (const int held : fds_) {
            struct stat other {};
            if (::fstat(held, &other) == 0 && other.st_dev == taken.st_dev && other.st_ino == taken.st_ino) {
                (void)::close(fd);
                // Nothing is recorded for the duplicate, so files() then lists one path.
                return;
            }
        }
    }
    int rc = 0;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only an
    // interrupted call is tried again.
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        (void)::close(fd);
        if (error == EWOULDBLOCK)
            throw InstanceLockException("Another node process is already running on " + guarded + ": its lock file " +
                                        shown(file) +
                                        " is held. Stop that node first, or give this one its own data directory "
                                        "and configuration file");
        throw InstanceLockException("Cannot lock " + shown(file) + " of " + guarded + ": " + errnoText(error));
    }
    fds_.push_back(fd);
    files_.push_back(file);
}

void InstanceLock::releaseAll() noexcept {
    // Closing the last descriptor of the open file drops its flock; close is never retried on Linux.
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) (void)::close(*it);
    fds_.clear();
    files_.clear();
}

}  // namespace velmora
