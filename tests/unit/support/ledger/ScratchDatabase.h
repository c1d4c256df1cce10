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
    // Null when PostgreSQL is asked for and VELMORA_TEST_PG is not set. `tag` goes into the names.
    static std::unique_ptr<ScratchDatabase> open(Dialect dialect, const std::string& tag);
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
    std::unique_ptr<Database> db_;
};

}  // namespace velmora::test
