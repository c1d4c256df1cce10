#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "velmora/db/WalCheckpointer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A WAL database of its own, written through one session in many small commits.
class WalCheckpointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("velmora-wal-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "wal.db").string();
        session_ = std::make_unique<soci::session>(soci::sqlite3, "db=" + path_);
        std::string mode;
        *session_ << "PRAGMA journal_mode=WAL", soci::into(mode);
        ASSERT_EQ(mode, "wal");
        *session_ << "PRAGMA busy_timeout=30000";  // as the pool's sessions wait for a lock
        *session_ << "create table t (v blob not null)";
        *session_ << "PRAGMA wal_checkpoint(TRUNCATE)";  // the table is in the file, the log empty
        initialBytes_ = std::filesystem::file_size(path_);
    }
    void TearDown() override {
        session_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // One commit per row, each a few pages long.
    void commitRows(int count) {
        const std::string blob(3 * 4096, 'x');
        for (int i = 0; i < count; ++i) *session_ << "insert into t (v) values (:v)", soci::use(blob);
    }
    std::uintmax_t fileBytes() const { return std::filesystem::file_size(path_); }

    std::filesystem::path dir_;
    std::string path_;
    std::unique_ptr<soci::session> session_;
    std::uintmax_t initialBytes_ = 0;
};

TEST_F(WalCheckpointerTest, ALongLogIsCopiedBackByTheCheckpointerThread) {
    WalCheckpointer checkpointer(path_, 16);
    checkpointer.attach(*session_);
    commitRows(10);  // about 40 pages
    // At least the 16 pages the log held when it was due are in the file by now, or soon.
    const std::uintmax_t copied = initialBytes_ + 16 * 4096;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fileBytes() < copied && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_GE(fileBytes(), copied);
    EXPECT_GE(checkpointer.runs(), 1);
    session_.reset();  // closed before the checkpointer, as a pool closes its sessions
}

TEST_F(WalCheckpointerTest, ACommitNoLongerCheckpointsItself) {
    // Past SQLite's own 1,000 pages, under the checkpointer's threshold: nothing reaches the file.
    WalCheckpointer checkpointer(path_, 1 << 30);
    checkpointer.attach(*session_);
    commitRows(400);
    EXPECT_EQ(fileBytes(), initialBytes_);
    EXPECT_EQ(checkpointer.runs(), 0);
    session_.reset();
}

// Commits that never pause leave a passive checkpoint behind for good: it copies what the log held when it
// started while the writer adds more, so the log never starts over and would grow without end.
TEST_F(WalCheckpointerTest, TheLogStaysBoundedUnderCommitsThatNeverPause) {
    WalCheckpointer checkpointer(path_, 16);
    checkpointer.attach(*session_);
    const std::string wal = path_ + "-wal";
    std::uintmax_t largest = 0;
    for (int round = 0; round < 300; ++round) {
        commitRows(10);
        std::error_code ec;
        largest = std::max(largest, std::filesystem::file_size(wal, ec));
    }
    // 9,000 pages written in all; the log may run somewhat past the cap of 64 while a checkpoint is under way.
    EXPECT_LT(largest, 1000u * 4096u);
    EXPECT_GE(checkpointer.runs(), 1);
    session_.reset();
}

}  // namespace
}  // namespace velmora
