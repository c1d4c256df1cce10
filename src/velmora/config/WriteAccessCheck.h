#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "velmora/db/DatabaseSettings.h"

namespace velmora {

class Database;

// The node cannot write its database or its configuration file. The message names the file or folder (a database
// by its redacted location), never a credential.
class WriteAccessException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Start-up checks that stop a node which could not write its ledger or config.json, before anything has written,
// instead of at its first commit. Files are checked with faccessat and never opened: closing any descriptor of the
// SQLite file would drop the POSIX locks SQLite holds on it. Folders are checked by creating and removing a probe
// file, which also catches a read-only mount and a privileged process that ignores permission bits.
class WriteAccessCheck {
public:
    // The folder of the SQLite file ("." for a bare name); none for PostgreSQL.
    static std::optional<std::filesystem::path> dataDirectory(const DatabaseLocation& location);

    // Before the database opens: the SQLite file with its WAL and shared-memory files where they exist, and its
    // folder; then config.json where it exists, and its folder (every rewrite goes through a file created there).
    static void beforeOpen(const DatabaseLocation& location, const std::filesystem::path& configPath);
    // Once the database is open: a PostgreSQL database that takes no writes (a standby, or one whose transactions
    // default to read-only). Nothing to do for SQLite, which beforeOpen covered.
    static void afterOpen(Database& database);

    static void requireWritableFile(const std::filesystem::path& file, const std::string& what);
    static void requireWritableFolder(const std::filesystem::path& folder, const std::string& what);
};

}  // namespace velmora
