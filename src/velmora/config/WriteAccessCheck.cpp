/*
 * Tests in two stages whether the node can write what it needs, and throws WriteAccessException at
 * the first failure. The stage before opening looks at files and folders on disk; the stage after
 * opening asks the database itself, for what the file system cannot show.
 */
#include "velmora/config/WriteAccessCheck.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "velmora/config/StartChecks.h"
#include "velmora/db/Database.h"

namespace velmora {

namespace {

using startchecks::errnoText;
using startchecks::folderOf;
using startchecks::shown;

bool present(const std::filesystem::path& path) {
    // symlink_status does not follow links, so a dangling link counts as present and then fails
    // the write check. A path that cannot be examined counts as absent.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

}  // namespace

std::optional<std::filesystem::path> WriteAccessCheck::dataDirectory(const DatabaseLocation& location) {
    if (location.dialect != Dialect::SQLITE) return std::nullopt;
    return folderOf(location.sqlitePath);
}

void WriteAccessCheck::beforeOpen(const DatabaseLocation& location, const std::filesystem::path& configPath) {
    if (location.dialect == Dialect::SQLITE) {
        const std::filesystem::path file = location.sqlitePath;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::path part = file;
            // += extends the file name, where / would add a path component: ledger.db gives
            // ledger.db-wal and ledger.db-shm.
            part += suffix;
            if (present(part)) requireWritableFile(part, "The database file");
        }
        requireWritableFolder(folderOf(file), "The data directory");
    }
    if (present(configPath)) requireWritableFile(configPath, "The node configuration file");
    requireWritableFolder(folderOf(configPath), "The folder of the node configuration file");
}

void WriteAccessCheck::afterOpen(Database& database) {
    if (!database.takesWrites())
        throw WriteAccessException("The database " + database.describe() +
                                   " takes no writes (its transactions are read-only): the node needs a writable "
                                   "primary database");
}

void WriteAccessCheck::requireWritableFile(const std::filesystem::path& file, const std::string& what) {
    // AT_EACCESS checks the effective user and group, as opening the file would; plain access()
    // uses the real ones.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0) return;
    throw WriteAccessException(what + " " + shown(file) + " cannot be written: " + errnoText(errno));
}

void WriteAccessCheck::requireWritableFolder(const std::filesystem::path& folder, const std::string& what) {
    // mkostemp replaces the six X in place, so the string must be writable and afterwards holds
    // the name to unlink.
    std::string probe = (folder / ".velmora-write-check-XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, as building the message may change errno.
        const int error = errno;
        throw WriteAccessException(what + " " + shown(folder) +
                                   " cannot be written (no file can be created in it): " + errnoText(error));
    }
    (void)::close(fd);
    (void)::unlink(probe.c_str());
}

}  // namespace velmora
