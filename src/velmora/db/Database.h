#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/core/TaskScheduler.h"
#include "velmora/db/ConnectionPool.h"
#include "velmora/db/DatabaseSettings.h"
#include "velmora/util/Mutex.h"

namespace soci {
class session;
}

namespace velmora::pg {
struct Deferred;
}

namespace velmora {

// How a scope takes part in the calling thread's transaction.
enum class TxMode {
    READ_WRITE,    // join the current transaction, or begin a read-write one
    READ_ONLY,     // join the current transaction, or begin a read-only one
    REQUIRES_NEW,  // always begin a new read-write transaction on its own connection; the outer one is suspended
};

// The node's database: a pool of sessions and thread-local ambient transactions.
// A transaction commits when its outermost scope returns and rolls back when it throws; an exception that
// leaves a joined inner scope marks the whole transaction for rollback. After-commit hooks run once the
// commit succeeded, never after a rollback; a hook that throws is logged and the others still run.
// SQLite has one writer at a time: read-write transactions begin with BEGIN IMMEDIATE so that writers queue
// on the busy timeout at their start instead of failing at their first write.
// PostgreSQL: a transaction's BEGIN goes with its first statement (one round trip less per transaction); a
// transaction that ran no statement sends nothing at all. A session idle for a while sends it at once instead, so
// that a dead connection is replaced before the transaction has done anything.
// Lock order (util/LockOrder.h): take the chain lock before entering a transaction; Debug builds abort when a
// thread first takes it inside a transaction that writes.
class Database {
public:
    explicit Database(const DatabaseSettings& settings, PoolOptions options = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Dialect dialect() const noexcept { return pool_.location().dialect; }
    // False for a PostgreSQL server whose transactions are read-only (a standby); an SQLite file's write access
    // is a matter of the file system, so true there.
    bool takesWrites();
    // The location without credentials, fit for logs.
    const std::string& describe() const noexcept { return pool_.location().redacted; }

    template <class F>
    auto inTransaction(TxMode mode, F&& fn) -> std::invoke_result_t<F&, soci::session&> {
        using R = std::invoke_result_t<F&, soci::session&>;
        if constexpr (std::is_void_v<R>) {
            run(mode, [&](soci::session& s) { fn(s); });
        } else {
            std::optional<R> result;
            run(mode, [&](soci::session& s) { result.emplace(fn(s)); });
            return std::move(*result);
        }
    }

    // Runs `fn` in the calling thread's current read-write transaction of this database as a savepoint: when
    // `fn` throws, its writes are undone and the after-commit hooks it registered dropped, the transaction goes
    // on as it was before (not marked for rollback), and the exception reaches the caller. Inside it
    // endWithNextStatement does nothing. On PostgreSQL the savepoint and its release go with the next statement
    // sent; a scope that ends while all it ran still waits sends neither (its statements wait on in the
    // transaction), and one that fails so is undone without a round trip.
    void inSavepoint(const std::function<void()>& fn);

    // The session of the calling thread's current transaction; throws DatabaseException when there is none.
    static soci::session& current();
    // True when the calling thread is inside a transaction of any database.
    static bool hasTransaction() noexcept;
    // True when the calling thread's current transaction is read-only.
    static bool currentIsReadOnly();
    // The database of the calling thread's current transaction, or nullptr.
    static Database* currentDatabase() noexcept;
    // The calling thread's current transaction (the outermost of the joined scopes, as afterCommit takes), or
    // nullptr: no two transactions open at once share it.
    static const void* currentTransaction() noexcept;
    // Registers a hook on the current transaction (the outermost one of the joined scopes).
    static void afterCommit(std::function<void()> hook);
    // The current transaction commits with the next statement run through the repositories' queries, in the same
    // round trip on PostgreSQL (elsewhere it commits as usual, when its scope returns). For a scope whose last
    // database work is one statement: nothing may run in the transaction after it, and an exception the scope
    // throws afterwards still reaches the caller, with the commit kept and the after-commit hooks run.
    static void endWithNextStatement();
    // From now on, statements of the calling thread's current read-write transaction run with Query::eachLater
    // wait on PostgreSQL and go in the round trip of its next other statement, or with its commit; their results
    // reach their callbacks then, and a failure is reported by that statement or by the commit. Elsewhere (and
    // in a read-only transaction) nothing changes.
    static void deferStatements();
    // The queue statements on `s` wait in: only for the thread's current transaction once it defers them.
    static std::vector<pg::Deferred>* deferredQueueOf(soci::session& s);
    // Sends what waits in the current transaction now, in one round trip. `meanwhile`, when given, runs once it
    // is sent and before its results are read (their callbacks run after it); it must not use the transaction,
    // which throws DatabaseException meanwhile. With nothing waiting it simply runs.
    static void sendDeferred(const std::function<void()>& meanwhile = {});

    // What a PostgreSQL statement about to run on `s` sends around itself: the BEGIN of its transaction when
    // not sent yet, and whether the transaction commits with it. Throws once the transaction has ended.
    struct Frame {
        const char* begin = nullptr;
        bool commit = false;
        std::vector<pg::Deferred>* deferred = nullptr;  // what waits to go ahead of it
    };
    static Frame frameOf(soci::session& s);
    // Records that a statement ran in its frame: the BEGIN went, and the COMMIT succeeded when `committed`.
    static void framed(soci::session& s, bool committed) noexcept;
    // Sends the BEGIN of the transaction on `s` when still pending: for a statement that bypasses the queries.
    static void beginIfPending(soci::session& s);

    // The storage failure (StorageException) that ended the latest read-write transaction, from then until a
    // read-write transaction commits again; nothing while writes succeed.
    std::optional<std::string> storageFailure() const;

    ConnectionPool::Stats poolStats() const { return pool_.stats(); }
    ConnectionPool& pool() noexcept { return pool_; }

    // Runs the pool's idle sweep on `scheduler` every `pool().sweepPeriod()` (fixed delay, first run one period
    // from now), replacing an earlier arming. The destructor cancels it before the pool closes.
    void scheduleIdleSweep(TaskScheduler& scheduler);
    // Ends the idle sweep, waiting for a sweep in progress; does nothing when none is armed.
    void cancelIdleSweep() noexcept;

    struct Tx;  // one running transaction (opaque)

private:
    void run(TxMode mode, const std::function<void(soci::session&)>& fn);
    void begin(Tx& tx);
    static void runHooks(std::vector<std::function<void()>>& hooks) noexcept;
    // Rethrows the exception in flight, a storage failure as StorageException, and records it.
    [[noreturn]] void rethrowFailure(bool readOnly);
    void wrote() noexcept;

    ConnectionPool pool_;
    mutable Mutex storageMutex_;
    std::optional<std::string> storageFailure_ GUARDED_BY(storageMutex_);
    std::atomic<bool> storageFailed_{false};
    Mutex sweepMutex_;
    TaskScheduler::Handle idleSweep_ GUARDED_BY(sweepMutex_);  // after the pool: cancelled before it closes
};

}  // namespace velmora
