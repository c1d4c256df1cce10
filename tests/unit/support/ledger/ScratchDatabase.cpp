/*
 * Sets up a throwaway database and takes it down again with its owning object. open records the
 * folder, the connection settings and, for PostgreSQL, the name of the database it created;
 * connect opens a Database from those settings, and the destructor works from the same records.
 */
#include "support/ledger/ScratchDatabase.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "velmora/db/MigrationRunner.h"

namespace velmora::test {

std::unique_ptr<ScratchDatabase> ScratchDatabase::open(Dialect dialect, const std::string& tag, bool connected) {
    static std::atomic<int> counter{0};
    const std::string unique = std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::unique_ptr<ScratchDatabase> out(new ScratchDatabase());
    out->dir_ = std::filesystem::temp_directory_path() / ("velmora-bench-" + tag + "-" + unique);
    std::filesystem::create_directories(out->dir_);
    DatabaseSettings settings;
    if (dialect == Dialect::SQLITE) {
        settings.url = "sqlite:" + (out->dir_ / "velmora.db").string();
    } else {
        const char* pg = std::getenv("VELMORA_TEST_PG");  // NOLINT(concurrency-mt-unsafe)
        // Returning here destroys out, which removes the folder made above; pgName_ is still
        // empty, so no drop is attempted.
        if (pg == nullptr || *pg == '\0') return nullptr;
        out->adminUrl_ = pg;
        const std::string pgName = "velmora_bench_" + tag + "_" + unique;
        DatabaseSettings admin{out->adminUrl_, {}, {}};
        soci::session s(soci::postgresql, DatabaseLocation::parse(admin).postgresConnectString);
        s << "create database " + pgName;
        // Recorded after the create statement succeeds, so a throw there leaves the destructor
        // nothing to drop.
        out->pgName_ = pgName;
        // Text through the last slash is kept: a URL ending in "/main" ends in
        // "/velmora_bench_io_812_1" for tag "io".
        settings.url = out->adminUrl_.substr(0, out->adminUrl_.rfind('/') + 1) + pgName;
    }
    out->settings_ = settings;
    if (!connected) return out;
    MigrationRunner(out->connect()).migrate();
    return out;
}

Database& ScratchDatabase::connect() {
    db_ = std::make_unique<Database>(settings_);
    return *db_;
}

ScratchDatabase::~ScratchDatabase() {
    // Closes the database first, so its file is no longer open when the folder goes.
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (!pgName_.empty()) {
        try {
            DatabaseSettings s{adminUrl_, {}, {}};
            soci::session admin(soci::postgresql, DatabaseLocation::parse(s).postgresConnectString);
            admin << "drop database if exists " + pgName_ + " with (force)";
        } catch (const std::exception&) {
            // A database left behind on a scratch server is harmless; a throwing destructor is not.
        }
    }
}

}  // namespace velmora::test
