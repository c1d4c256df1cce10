#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "velmora/db/LogWriteCoalescer.h"

namespace velmora {
namespace {

// A write-ahead-logged database of its own, opened through SQLite's own API (and so through the default VFS).
class LogWriteCoalescerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logwrites::install(); }
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("velmora-logwrites-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "log.db").string();
    }
    void TearDown() override {
        logwrites::setGathering(true);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    sqlite3* open() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        exec(db, "PRAGMA journal_mode=WAL");
        exec(db, "PRAGMA synchronous=NORMAL");
        exec(db, "PRAGMA busy_timeout=30000");
        // No checkpoint of its own: every commit's frames stay in the log, where the other connection reads them.
        sqlite3_wal_autocheckpoint(db, 0);
        return db;
    }
    static void exec(sqlite3* db, const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
        sqlite3_free(error);
    }
    static long long number(sqlite3* db, const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        long long out = -1;
        if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return out;
    }
    static std::string text(sqlite3* db, const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    // Write system calls this process has made so far.
    static long long writeCalls() {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value) {
            if (key == "syscw:") return value;
        }
        return -1;
    }
    // One commit of `rows` rows of a page each, in random places of an index: a page and more per row.
    static void commitRows(sqlite3* db, int first, int rows) {
        exec(db, "insert into t (k, v) with recursive n(i) as (select " + std::to_string(first) +
                     " union all select i + 1 from n where i < " + std::to_string(first + rows - 1) +
                     ") select i, randomblob(3000) from n");
    }

    std::filesystem::path dir_;
    std::string path_;
};

// Each commit, small, spilling or far past what is gathered at once, is whole in the log as soon as it returns:
// another connection reads all of it, and the database is sound after a checkpoint.
TEST_F(LogWriteCoalescerTest, EveryCommitIsInTheLogForTheNextReader) {
    sqlite3* writer = open();
    sqlite3* reader = open();
    exec(writer, "create table t (k integer primary key, v blob not null)");
    exec(writer, "create index t_v on t (v)");
    exec(writer, "PRAGMA cache_size=20");  // a large transaction spills pages into the log before its commit
    int total = 0;
    for (const int rows : {1, 7, 150, 1, 900, 3}) {
        commitRows(writer, total, rows);
        total += rows;
        EXPECT_EQ(number(reader, "select count(*) from t"), total) << rows;
        EXPECT_EQ(number(reader, "select count(distinct v) from t"), total) << rows;
    }
    // The other connection appends to the log where the first one left it, and each sees the other's commits.
    commitRows(reader, total, 40);
    total += 40;
    EXPECT_EQ(number(writer, "select count(*) from t"), total);
    commitRows(writer, total, 2);
    total += 2;
    EXPECT_EQ(number(reader, "select count(*) from t"), total);
    // An update that rewrites pages already in the log, and a rollback, which must leave nothing behind.
    exec(writer, "update t set v = randomblob(3000) where k % 3 = 0");
    exec(writer, "begin; delete from t; rollback");
    EXPECT_EQ(number(reader, "select count(*) from t"), total);
    exec(reader, "PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(text(reader, "PRAGMA integrity_check"), "ok");
    sqlite3_close(reader);
    sqlite3_close(writer);
    sqlite3* again = open();
    EXPECT_EQ(number(again, "select count(*) from t"), total);
    EXPECT_EQ(text(again, "PRAGMA integrity_check"), "ok");
    sqlite3_close(again);
}

// A commit of a hundred pages reaches the log in a few writes, where stock SQLite makes two per page.
TEST_F(LogWriteCoalescerTest, ACommitsFramesGoInFewWrites) {
    const auto callsPerCommit = [&](bool gathering) {
        logwrites::setGathering(gathering);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        sqlite3* db = open();
        exec(db, "create table t (k integer primary key, v blob not null)");
        commitRows(db, 0, 10);
        const long long before = writeCalls();
        commitRows(db, 10, 100);
        const long long calls = writeCalls() - before;
        EXPECT_EQ(number(db, "select count(*) from t"), 110);
        sqlite3_close(db);
        return calls;
    };
    const long long stock = callsPerCommit(false);
    const long long gathered = callsPerCommit(true);
    EXPECT_GE(stock, 200);                        // a header and a page per frame
    EXPECT_LE(gathered * 20, stock) << gathered;  // pieces of many frames each
}

// A process killed right after its commit returned leaves the commit in the log, for the next start.
TEST_F(LogWriteCoalescerTest, ACommitSurvivesTheKillOfItsProcess) {
    {
        sqlite3* db = open();
        exec(db, "create table t (k integer primary key, v blob not null)");
        sqlite3_close(db);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = open();
        commitRows(db, 0, 50);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    sqlite3* db = open();
    EXPECT_EQ(number(db, "select count(*) from t"), 50);
    EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
}

}  // namespace
}  // namespace velmora
