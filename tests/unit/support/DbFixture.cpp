/*
 * Gives each test its own database and removes it again. SetUp picks a location by dialect, stores
 * it in the settings and opens the database; reopen and openAnother use those same settings to
 * reach the same data. TearDown tells from which of the folder and database names is filled what
 * there is to clean up.
 */
#include "support/DbFixture.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>

#include "velmora/db/MigrationRunner.h"
#include "velmora/db/SchemaValidator.h"

namespace velmora::test {

namespace {

// The process id separates test processes running side by side, the counter separates calls within
// one process, and the random part makes a clash with leftovers of an earlier run unlikely.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 1000000);
}

std::string withDatabase(const std::string& url, const std::string& name) {
    std::string base = url;
    std::string query;
    if (auto q = base.find('?'); q != std::string::npos) {
        query = base.substr(q);
        base.resize(q);
    }
    const auto scheme = base.find("://");
    const auto slash = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash != std::string::npos) base.resize(slash);
    return base + "/" + name + query;
}

std::unique_ptr<soci::session> adminSession(const std::string& url) {
    DatabaseSettings s;
    s.url = url;
    return std::make_unique<soci::session>(soci::postgresql, DatabaseLocation::parse(s).postgresConnectString);
}

}  // namespace

// GoogleTest accepts just letters, digits and underscores in these names.
std::string dialectParamName(const ::testing::TestParamInfo<Dialect>& info) {
    return info.param == Dialect::SQLITE ? "Sqlite" : "Postgresql";
}

void DbFixture::SetUp() {
    if (GetParam() == Dialect::SQLITE) {
        tempDir_ = std::filesystem::temp_directory_path() / ("velmora-db-test-" + uniqueSuffix());
        settings_.url = "sqlite:" + (tempDir_ / "data" / "velmora.db").string();
    } else {
        const char* pg = std::getenv("VELMORA_TEST_PG");  // NOLINT(concurrency-mt-unsafe)
        if (pg == nullptr || *pg == '\0') {
            // FAIL and GTEST_SKIP both return from SetUp. TearDown still runs then, and finds both
            // names empty.
            if (std::getenv("CI") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
                FAIL() << "VELMORA_TEST_PG is not set in CI: the PostgreSQL tests cannot run";
            }
            GTEST_SKIP() << "VELMORA_TEST_PG is not set: PostgreSQL tests skipped (make test sets it)";
        }
        adminUrl_ = pg;
        // Recorded before the database is created, so that TearDown also cleans up when a later
        // step throws. Lower-case letters, digits and underscores need no quoting in the SQL.
        pgDatabase_ = "velmora_t_" + uniqueSuffix();
        auto admin = adminSession(adminUrl_);
        *admin << "create database " + pgDatabase_;
        settings_.url = withDatabase(adminUrl_, pgDatabase_);
    }
    settings_.username.reset();
    settings_.password.reset();
    db_ = std::make_unique<Database>(settings_);
}

void DbFixture::TearDown() {
    // Closed first, so that its connections are gone before the files or the database are removed.
    db_.reset();
    if (!tempDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
    if (!pgDatabase_.empty()) {
        try {
            // PostgreSQL cannot drop the database a session is connected to, hence the session on
            // the original URL.
            auto admin = adminSession(adminUrl_);
            *admin << "drop database if exists " + pgDatabase_ + " with (force)";
        } catch (const std::exception& e) {
            ADD_FAILURE() << "dropping test database " << pgDatabase_ << " failed: " << e.what();
        }
    }
}

void DbFixture::migrate(int targetVersion) {
    MigrationRunner(*db_).migrate(targetVersion);
    // A partial migration skips the check.
    if (targetVersion >= MigrationRunner::kLatest) SchemaValidator::validate(*db_);
}

void DbFixture::reopen(PoolOptions options) {
    // References obtained from db() earlier are invalid from here on.
    db_.reset();
    db_ = std::make_unique<Database>(settings_, options);
}

std::unique_ptr<Database> DbFixture::openAnother(PoolOptions options) const {
    return std::make_unique<Database>(settings_, options);
}

}  // namespace velmora::test
