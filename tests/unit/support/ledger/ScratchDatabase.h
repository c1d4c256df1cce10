#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "velmora/db/Database.h"
#include "velmora/db/DatabaseSettings.h"

namespace velmora::test {

// A fresh, migrated database of its own for a benchmark: SQLite in a temporary folder, or a uniquely named
// PostgreSQL database on the server named by VELMORA_TEST_PG. Both are removed again on destruction.
class ScratchDatabase {
public:
    // Null when PostgreSQL is asked for and VELMORA_TEST_PG is not set. `tag` goes into the names. Without
    // `connected`, nothing is opened or migrated yet: connect opens it (for timing a first start).
    static std::unique_ptr<ScratchDatabase> open(Dialect dialect, const std::string& tag, bool connected = true);
    // Opens the database, unmigrated.
    Database& connect();
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    Database& db() { return *db_; }
    // A temporary folder of this database's own, also on PostgreSQL (for key files and the like).
    const std::filesystem::path& dir() const { return dir_; }

private:
    ScratchDatabase() = default;

    std::filesystem::path dir_;
    std::string adminUrl_;
    std::string pgName_;
    DatabaseSettings settings_;
    std::unique_ptr<Database> db_;
};

}  // namespace velmora::test
