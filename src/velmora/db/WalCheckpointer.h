#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "velmora/util/Mutex.h"

namespace soci {
class session;
}
namespace sqlite_api {
struct sqlite3;
}

namespace velmora {

// Copies an SQLite write-ahead log back into the database file on a thread and connection of its own, so that
// no commit waits for that copy and its two syncs. The connections it is attached to no longer checkpoint
// themselves (SQLite's default: the commit that takes the log past 1,000 pages does it); they report the log's
// length after each commit, and once it reaches `thresholdPages` this thread runs a passive checkpoint, which
// never blocks a reader or the writer. Under commits that never pause, those checkpoints stay behind and the log
// would grow without end: once it reaches four times the threshold, the commit that finds it so waits for the
// thread's checkpoint and copies the rest itself. Durability is as before: the log is synced before it is copied and
// the database file after. Errors are logged, never thrown out of the thread.
class WalCheckpointer {
public:
    explicit WalCheckpointer(std::string path, int thresholdPages = 1000);
    ~WalCheckpointer();  // stops and joins the thread, closes its connection
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Hands an SQLite session's checkpoints over to this object, which must outlive the session.
    void attach(soci::session& session);
    // Checkpoints run so far, whatever their outcome.
    long long runs() const;

private:
    static int onCommit(void* self, sqlite_api::sqlite3* connection, const char* schema, int pages);
    void run(const std::stop_token& stop);
    void checkpoint(sqlite_api::sqlite3*& own);

    const std::string path_;
    const int thresholdPages_;
    const int catchUpPages_;
    Mutex copying_;  // held for each checkpoint, the thread's and a commit's catching up
    mutable Mutex mutex_;
    std::condition_variable_any wake_;
    bool due_ GUARDED_BY(mutex_) = false;
    long long runs_ GUARDED_BY(mutex_) = 0;
    std::jthread thread_;  // last: started once the members it uses exist, stopped first
};

}  // namespace velmora
