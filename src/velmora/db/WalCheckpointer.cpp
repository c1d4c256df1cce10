#include "velmora/db/WalCheckpointer.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <spdlog/spdlog.h>

#include <limits>
#include <utility>

#include "velmora/util/Loggers.h"

namespace velmora {

namespace {
std::shared_ptr<spdlog::logger> logger() { return Loggers::get("WalCheckpointer"); }
}  // namespace

WalCheckpointer::WalCheckpointer(std::string path, int thresholdPages)
    : path_(std::move(path)),
      thresholdPages_(thresholdPages),
      catchUpPages_(thresholdPages > std::numeric_limits<int>::max() / 4 ? std::numeric_limits<int>::max()
                                                                         : 4 * thresholdPages),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

WalCheckpointer::~WalCheckpointer() {
    thread_.request_stop();
    thread_ = std::jthread();  // joins before the members the thread uses go
}

void WalCheckpointer::attach(soci::session& session) {
    auto* connection = static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_;
    // Replaces SQLite's own hook, and with it the checkpoint a commit would run itself.
    sqlite_api::sqlite3_wal_hook(connection, &WalCheckpointer::onCommit, this);
}

long long WalCheckpointer::runs() const {
    LockGuard lock(mutex_);
    return runs_;
}

int WalCheckpointer::onCommit(void* self, sqlite_api::sqlite3* connection, const char* schema, int pages) {
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    if (pages >= checkpointer->catchUpPages_) {
        // The thread's checkpoints fall behind commits that never pause, and the log starts over only once all
        // of it is copied: this commit waits for the thread's checkpoint under way and copies the rest itself,
        // as SQLite's own hook would, before its connection commits again.
        LockGuard copying(checkpointer->copying_);
        const int rc =
            sqlite_api::sqlite3_wal_checkpoint_v2(connection, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            logger()->warn("checkpoint of {} failed: {}", checkpointer->path_, sqlite_api::sqlite3_errmsg(connection));
        }
    }
    if (pages >= checkpointer->thresholdPages_) {
        {
            LockGuard lock(checkpointer->mutex_);
            checkpointer->due_ = true;
        }
        checkpointer->wake_.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run(const std::stop_token& stop) {
    sqlite_api::sqlite3* own = nullptr;
    try {
        for (;;) {
            {
                UniqueLock lock(mutex_);
                if (!wake_.wait(lock, stop, [this]() REQUIRES(mutex_) { return due_; })) break;
                due_ = false;
            }
            checkpoint(own);
        }
    } catch (const std::exception& e) {
        logger()->error("checkpoints of {} stopped: {}", path_, e.what());
    } catch (...) {
        logger()->error("checkpoints of {} stopped", path_);
    }
    if (own != nullptr) sqlite_api::sqlite3_close_v2(own);
}

void WalCheckpointer::checkpoint(sqlite_api::sqlite3*& own) {
    if (own == nullptr) {
        int opened = sqlite_api::sqlite3_open_v2(path_.c_str(), &own, SQLITE_OPEN_READWRITE, nullptr);
        // A connection finds the log only once it has read the database.
        if (opened == SQLITE_OK)
            opened = sqlite_api::sqlite3_exec(own, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
        if (opened != SQLITE_OK) {
            logger()->warn("cannot open {} for a checkpoint: {}", path_,
                           own != nullptr ? sqlite_api::sqlite3_errmsg(own) : sqlite_api::sqlite3_errstr(opened));
            if (own != nullptr) sqlite_api::sqlite3_close_v2(own);
            own = nullptr;
            return;
        }
    }
    int logPages = 0;
    int copied = 0;
    UniqueLock copying(copying_);
    const int rc = sqlite_api::sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
    copying.unlock();
    {
        LockGuard lock(mutex_);
        ++runs_;
    }
    // Busy: another connection is checkpointing (one closing, say); the next commit asks again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        logger()->warn("checkpoint of {} failed: {}", path_, sqlite_api::sqlite3_errmsg(own));
    }
}

}  // namespace velmora
