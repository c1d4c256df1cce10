#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "velmora/db/Database.h"
#include "velmora/db/DatabaseSettings.h"

namespace velmora::test {

// A fresh, empty database per test on the dialect of the parameter: SQLite in a temporary folder, or a
// uniquely named PostgreSQL database created on the server named by VELMORA_TEST_PG and dropped afterwards,
// so that tests running in parallel never see each other's rows. Without VELMORA_TEST_PG the PostgreSQL
// cases are skipped with a message, or fail when CI is set.
class DbFixture : public ::testing::TestWithParam<Dialect> {
protected:
    void SetUp() override;
    void TearDown() override;

    Database& db() { return *db_; }
    const DatabaseSettings& settings() const { return settings_; }
    // Runs the migrations (all, or up to a version) and, for a full run, the schema check.
    void migrate(int targetVersion = 1'000'000);
    // Closes the database and opens it again on the same location: a second start.
    void reopen(PoolOptions options = {});
    // Opens another Database on the same location (the caller owns it).
    std::unique_ptr<Database> openAnother(PoolOptions options = {}) const;

private:
    DatabaseSettings settings_;
    std::unique_ptr<Database> db_;
    std::filesystem::path tempDir_;
    std::string adminUrl_;
    std::string pgDatabase_;
};

std::string dialectParamName(const ::testing::TestParamInfo<Dialect>& info);

}  // namespace velmora::test

// Runs a DbFixture-derived suite on both dialects.
#define VELMORA_INSTANTIATE_DB_TEST(Suite)                                                                  \
    INSTANTIATE_TEST_SUITE_P(Dialects, Suite,                                                               \
                             ::testing::Values(::velmora::Dialect::SQLITE, ::velmora::Dialect::POSTGRESQL), \
                             ::velmora::test::dialectParamName)
