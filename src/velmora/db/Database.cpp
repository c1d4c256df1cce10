#include "velmora/db/Database.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <vector>

#include "velmora/db/DatabaseException.h"
#include "velmora/db/PgStatement.h"
#include "velmora/db/StatementCache.h"
#include "velmora/db/StorageException.h"
#include "velmora/util/LockOrder.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {
std::shared_ptr<spdlog::logger> logger() { return Loggers::get("Database"); }
}  // namespace

struct Database::Tx {
    Database* db = nullptr;
    ConnectionPool::Lease lease;
    bool readOnly = false;
    bool rollbackOnly = false;
    // PostgreSQL: the BEGIN not sent yet, which goes with the first statement (nullptr once sent).
    const char* pendingBegin = nullptr;
    bool endWithNext = false;  // the next statement commits the transaction
    bool ended = false;        // committed with a statement: nothing may run in it any more
    // PostgreSQL: statements that wait for the next one sent (see deferStatements), and how often a round trip
    // took waiting ones along.
    bool defers = false;
    pg::DeferredQueue deferred;
    std::uint64_t flushes = 0;
    int savepoints = 0;     // savepoint scopes open
    bool awaiting = false;  // its session waits for results while the caller works (see sendDeferred)
    Tx* outer = nullptr;    // the suspended transaction, if any
    std::vector<std::function<void()>> hooks;
    int changesAtBegin = 0;  // SQLite: the connection's rows changed before this transaction
};

namespace {

// The SQLite connection of a session of that dialect.
sqlite_api::sqlite3* sqliteOf(soci::session& s) {
    auto* backend = static_cast<soci::sqlite3_session_backend*>(s.get_backend());
    return backend != nullptr ? backend->conn_ : nullptr;
}

thread_local Database::Tx* tlsCurrent = nullptr;  // NOLINT: per-thread ambient transaction

// Restores the suspended outer transaction on every way out of a scope.
class CurrentSwap {
public:
    explicit CurrentSwap(Database::Tx* next) : saved_(tlsCurrent) { tlsCurrent = next; }
    ~CurrentSwap() { tlsCurrent = saved_; }
    CurrentSwap(const CurrentSwap&) = delete;
    CurrentSwap& operator=(const CurrentSwap&) = delete;

private:
    Database::Tx* saved_;
};

// The transaction of this thread that runs on `s`, the current one or a suspended one.
Database::Tx* transactionOn(soci::session& s) {
    for (Database::Tx* t = tlsCurrent; t != nullptr; t = t->outer) {
        if (t->lease.sessionIfAny() == &s) return t;
    }
    return nullptr;
}
}  // namespace

Database::Database(const DatabaseSettings& settings, PoolOptions options)
    : pool_(DatabaseLocation::parse(settings), options) {
    // Open one connection now so that an unreachable database stops the start here.
    auto lease = pool_.acquire();
    logger()->info("database {} ({})", describe(), dialectName(dialect()));
}

Database::~Database() { cancelIdleSweep(); }

void Database::scheduleIdleSweep(TaskScheduler& scheduler) {
    const auto period = pool_.sweepPeriod();
    auto armed = scheduler.scheduleWithFixedDelay("ConnectionPool.sweep", period, period, [this] { pool_.sweep(); });
    TaskScheduler::Handle previous;  // cancelled after the lock is released
    LockGuard lock(sweepMutex_);
    previous = std::move(idleSweep_);
    idleSweep_ = std::move(armed);
}

void Database::cancelIdleSweep() noexcept {
    TaskScheduler::Handle armed;
    {
        LockGuard lock(sweepMutex_);
        armed = std::move(idleSweep_);
    }
    armed.cancel();
}

soci::session& Database::current() {
    if (tlsCurrent == nullptr) throw DatabaseException("no database transaction on this thread");
    soci::session& s = tlsCurrent->lease.session();
    beginIfPending(s);  // its user talks to the driver directly
    return s;
}

bool Database::hasTransaction() noexcept { return tlsCurrent != nullptr; }

bool Database::currentIsReadOnly() {
    if (tlsCurrent == nullptr) throw DatabaseException("no database transaction on this thread");
    return tlsCurrent->readOnly;
}

Database* Database::currentDatabase() noexcept { return tlsCurrent == nullptr ? nullptr : tlsCurrent->db; }

const void* Database::currentTransaction() noexcept { return tlsCurrent; }

void Database::endWithNextStatement() {
    if (tlsCurrent == nullptr) throw DatabaseException("no database transaction on this thread");
    // Inside a savepoint the transaction goes on after the scope.
    if (tlsCurrent->db->dialect() == Dialect::POSTGRESQL && tlsCurrent->savepoints == 0) tlsCurrent->endWithNext = true;
}

void Database::deferStatements() {
    if (tlsCurrent == nullptr) throw DatabaseException("no database transaction on this thread");
    if (tlsCurrent->db->dialect() == Dialect::POSTGRESQL && !tlsCurrent->readOnly) tlsCurrent->defers = true;
}

namespace {
// A statement about to go on the session of `tx`: refused once the transaction has ended, or while its session
// waits for results.
void requireUsable(const Database::Tx& tx) {
    if (tx.ended) throw DatabaseException("the transaction already committed with its last statement");
    if (tx.awaiting) throw DatabaseException("the transaction's session is waiting for the results it was sent");
}
}  // namespace

pg::DeferredQueue* Database::deferredQueueOf(soci::session& s) {
    Tx* tx = transactionOn(s);
    if (tx == nullptr || !tx->defers || tx != tlsCurrent) return nullptr;
    requireUsable(*tx);
    return &tx->deferred;
}

void Database::sendDeferred(const std::function<void()>& meanwhile) {
    Tx* tx = tlsCurrent;
    if (tx == nullptr) throw DatabaseException("no database transaction on this thread");
    if (tx->deferred.empty()) {
        if (meanwhile) meanwhile();
        return;
    }
    if (!meanwhile) {
        pg::flush(tx->lease.session(), false);
        return;
    }
    pg::flush(tx->lease.session(), false, [tx, &meanwhile] {
        struct Awaiting {
            Tx* tx;
            explicit Awaiting(Tx* t) : tx(t) { tx->awaiting = true; }
            ~Awaiting() { tx->awaiting = false; }
        } awaiting(tx);
        meanwhile();
    });
}

Database::Frame Database::frameOf(soci::session& s) {
    Tx* tx = transactionOn(s);
    if (tx == nullptr) return {};
    requireUsable(*tx);
    return Frame{tx->pendingBegin, tx->endWithNext && !tx->rollbackOnly && tx == tlsCurrent, &tx->deferred};
}

void Database::framed(soci::session& s, bool committed) noexcept {
    Tx* tx = transactionOn(s);
    if (tx == nullptr) return;
    tx->pendingBegin = nullptr;
    ++tx->flushes;
    if (committed) tx->ended = true;
}

void Database::beginIfPending(soci::session& s) {
    Tx* tx = transactionOn(s);
    if (tx == nullptr) return;
    requireUsable(*tx);
    if (!tx->deferred.empty()) {
        pg::flush(s, false);  // the statement that follows sees what waited before it
        return;
    }
    if (tx->pendingBegin == nullptr) return;
    const char* begin = tx->pendingBegin;
    tx->pendingBegin = nullptr;  // sent, even when it fails: the rollback then finds the session's state out
    pg::execute(s, begin);
}

void Database::afterCommit(std::function<void()> hook) {
    if (tlsCurrent == nullptr) throw DatabaseException("after-commit hook outside a database transaction");
    tlsCurrent->hooks.push_back(std::move(hook));
}

namespace {
// The statements every transaction runs, kept prepared with the session's others: parsing them anew was a
// noticeable share of a short read.
struct Control final : StatementCache::Entry {
    explicit Control(soci::session& s) : st(s) {}
    soci::statement st;
};

void control(soci::session& s, const std::string& sql) {
    StatementCache* cache = StatementCache::of(s);
    if (cache == nullptr) {
        s << sql;
        return;
    }
    // Kept under the bare text: the repositories' keys all begin with a lower-case mark.
    std::unique_ptr<StatementCache::Entry> taken = cache->take(sql);
    if (!taken) {
        auto fresh = std::make_unique<Control>(s);
        fresh->st.alloc();
        fresh->st.prepare(sql, soci::details::st_repeatable_query);
        fresh->st.define_and_bind();
        taken = std::move(fresh);
    }
    // A statement that failed is not given back: its state is unknown.
    static_cast<Control*>(taken.get())->st.execute(true);
    cache->put(sql, std::move(taken));
}

const std::string kSqliteRead = "BEGIN DEFERRED", kSqliteWrite = "BEGIN IMMEDIATE", kCommit = "COMMIT",
                  kRollback = "ROLLBACK", kSavepoint = "SAVEPOINT scope", kRollbackToSavepoint = "ROLLBACK TO scope",
                  kReleaseSavepoint = "RELEASE scope";
constexpr const char* kPgRead = "BEGIN READ ONLY";
constexpr const char* kPgWrite = "BEGIN";
// A session that lay idle this long may have lost its server (a restart, an idle kill): its BEGIN goes at once,
// so that a dead one is swapped for a fresh one before the transaction has done anything.
constexpr auto kCheckedAfterIdle = std::chrono::seconds(1);
}  // namespace

void Database::begin(Tx& tx) {
    if (dialect() == Dialect::SQLITE) {
        control(tx.lease.session(), tx.readOnly ? kSqliteRead : kSqliteWrite);
        return;
    }
    // On PostgreSQL the BEGIN goes with the transaction's first statement, a round trip less (see pg::run).
    const char* begin = tx.readOnly ? kPgRead : kPgWrite;
    if (tx.lease.idleFor() >= kCheckedAfterIdle) {
        pg::execute(tx.lease.session(), begin);
    } else {
        tx.pendingBegin = begin;
    }
}

void Database::run(TxMode mode, const std::function<void(soci::session&)>& fn) {
    Tx* outer = tlsCurrent;
    if (mode != TxMode::REQUIRES_NEW && outer != nullptr && outer->db == this) {
        if (mode == TxMode::READ_WRITE && outer->readOnly) {
            throw DatabaseException("a read-write scope cannot join a read-only transaction");
        }
        try {
            fn(outer->lease.session());
        } catch (...) {
            outer->rollbackOnly = true;
            throw;
        }
        return;
    }
    const bool readOnly = mode == TxMode::READ_ONLY;
    if (dialect() == Dialect::SQLITE && !readOnly) {
        // SQLite's single writer: a second read-write transaction of this thread would wait for its own
        // suspended one until the busy timeout.
        for (Tx* t = outer; t != nullptr; t = t->outer) {
            if (t->db == this && !t->readOnly) {
                throw DatabaseException("SQLite cannot begin a new read-write transaction inside another");
            }
        }
    }

    Tx tx;
    tx.db = this;
    tx.readOnly = readOnly;
    tx.outer = outer;
    tx.lease = pool_.acquire();
    try {
        begin(tx);
    } catch (const std::exception& e) {
        // A pooled connection may have died while idle: retry once on a fresh one.
        tx.lease.markBroken();
        tx.lease.release();
        logger()->warn("begin failed, retrying on a new connection: {}", e.what());
        tx.lease = pool_.acquire();
        begin(tx);
    }
    sqlite_api::sqlite3* sqliteConn =
        dialect() == Dialect::SQLITE && !readOnly ? sqliteOf(tx.lease.session()) : nullptr;
    if (sqliteConn != nullptr) tx.changesAtBegin = sqlite_api::sqlite3_total_changes(sqliteConn);

    // A PostgreSQL transaction that sent nothing has nothing to end (what waits in it is dropped); one that
    // committed with its last statement has ended.
    const auto open = [&tx] { return tx.pendingBegin == nullptr && !tx.ended; };
    auto rollback = [this, &tx, &open]() noexcept {
        pg::discard(tx.lease.session(), tx.deferred);
        if (!open()) return;
        // SQLite ends a transaction itself when a write or its COMMIT fails for want of space or on an I/O
        // error: there is nothing left to roll back.
        if (dialect() == Dialect::SQLITE) {
            sqlite_api::sqlite3* conn = sqliteOf(tx.lease.session());
            if (conn != nullptr && sqlite_api::sqlite3_get_autocommit(conn) != 0) return;
        }
        try {
            control(tx.lease.session(), kRollback);
        } catch (const std::exception& e) {
            tx.lease.markBroken();
            logger()->warn("rollback failed: {}", e.what());
        } catch (...) {
            tx.lease.markBroken();
        }
    };

    std::exception_ptr afterEnd;  // thrown by the scope after its transaction committed with a statement
    {
        CurrentSwap swap(&tx);
        // For the lock order: the chain lock may not be taken from here on when this transaction writes (ended
        // before the after-commit hooks, which may take it).
        const LockOrderScope ordered(
            LockRank::DATABASE_TRANSACTION,
            readOnly ? "a read-only database transaction" : "a read-write database transaction", &tx, !readOnly);
        try {
            fn(tx.lease.session());
        } catch (...) {
            if (!tx.ended) {
                rollback();
                rethrowFailure(readOnly);
            }
            afterEnd = std::current_exception();
        }
        if (tx.rollbackOnly && !tx.ended) {
            rollback();
            throw DatabaseException("transaction rolled back because an inner scope failed");
        }
        if (!tx.deferred.empty() && !tx.ended) {
            try {
                pg::flush(tx.lease.session(), true);  // what waits goes with the COMMIT
            } catch (...) {
                rollback();
                rethrowFailure(readOnly);
            }
        } else if (open()) {
            try {
                control(tx.lease.session(), kCommit);
            } catch (...) {
                rollback();
                rethrowFailure(readOnly);
            }
        }
    }
    // Only a transaction that wrote shows the storage sound again: one that wrote nothing commits on a full disk.
    const bool changed = sqliteConn == nullptr || sqlite_api::sqlite3_total_changes(sqliteConn) != tx.changesAtBegin;
    tx.lease.release();
    if (!readOnly && changed) wrote();
    runHooks(tx.hooks);
    if (afterEnd) std::rethrow_exception(afterEnd);
}

void Database::rethrowFailure(bool readOnly) {
    try {
        throw;
    } catch (const StorageException& e) {
        if (!readOnly) {
            LockGuard lock(storageMutex_);
            if (!storageFailed_.exchange(true)) logger()->warn("{}; writes fail until the storage is sound", e.what());
            storageFailure_ = e.what();
        }
        throw;
    } catch (const soci::sqlite3_soci_error& e) {
        // The primary code: the extended ones (SQLITE_IOERR_WRITE, ...) keep it in their low byte.
        const int code = e.result() & 0xFF;
        if (code != SQLITE_FULL && code != SQLITE_IOERR && code != SQLITE_READONLY) throw;
        const std::string cause = e.get_error_message().empty() ? e.what() : e.get_error_message();
        try {
            throw StorageException(cause);
        } catch (...) {
            rethrowFailure(readOnly);
        }
    }
}

void Database::wrote() noexcept {
    if (!storageFailed_.load()) return;
    LockGuard lock(storageMutex_);
    if (!storageFailed_.exchange(false)) return;
    storageFailure_.reset();
    logger()->info("Storage writes succeed again");
}

std::optional<std::string> Database::storageFailure() const {
    if (!storageFailed_.load()) return std::nullopt;
    LockGuard lock(storageMutex_);
    return storageFailure_;
}

void Database::inSavepoint(const std::function<void()>& fn) {
    Tx* tx = tlsCurrent;
    if (tx == nullptr || tx->db != this || tx->readOnly) {
        throw DatabaseException("a savepoint needs a read-write transaction of this database");
    }
    soci::session& s = tx->lease.session();
    // On PostgreSQL the savepoint and its release wait for the next statement sent like any other: a scope whose
    // statements all still wait when it fails is undone by dropping them, without a round trip.
    const bool pg = dialect() == Dialect::POSTGRESQL;
    const auto send = [&](const std::string& text) {
        if (!pg) {
            control(s, text);
            return;
        }
        pg::Deferred d;
        d.text = text;
        tx->deferred.push_back(std::move(d));
    };
    const std::size_t mark = tx->deferred.size();
    const std::uint64_t flushes = tx->flushes;
    const std::size_t hooks = tx->hooks.size();
    const bool rollbackOnly = tx->rollbackOnly;
    send(kSavepoint);
    ++tx->savepoints;
    try {
        fn();
    } catch (...) {
        --tx->savepoints;
        const std::exception_ptr failure = std::current_exception();
        try {
            if (!pg) {
                control(s, kRollbackToSavepoint);
                control(s, kReleaseSavepoint);
            } else if (tx->flushes == flushes) {
                pg::DeferredQueue own(std::make_move_iterator(tx->deferred.begin() + static_cast<std::ptrdiff_t>(mark)),
                                      std::make_move_iterator(tx->deferred.end()));
                tx->deferred.resize(mark);
                pg::discard(s, own);
            } else {
                // The savepoint went: what still waits came after it and goes unsent.
                pg::discard(s, tx->deferred);
                pg::execute(s, (kRollbackToSavepoint + "; " + kReleaseSavepoint).c_str());
            }
        } catch (...) {
            tx->rollbackOnly = true;  // what the transaction holds is unknown now: it must not commit
            std::rethrow_exception(failure);
        }
        tx->hooks.erase(tx->hooks.begin() + static_cast<std::ptrdiff_t>(hooks), tx->hooks.end());
        tx->rollbackOnly = rollbackOnly;
        std::rethrow_exception(failure);
    }
    --tx->savepoints;
    if (pg && tx->flushes == flushes) {
        // Nothing of the scope reached the server: with its statements kept, the savepoint has nothing left to
        // undo, so it goes unsent with its release.
        tx->deferred.erase(tx->deferred.begin() + static_cast<std::ptrdiff_t>(mark));
        return;
    }
    send(kReleaseSavepoint);
}

void Database::runHooks(std::vector<std::function<void()>>& hooks) noexcept {
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (const std::exception& e) {
            logger()->error("after-commit hook failed: {}", e.what());
        } catch (...) {
            logger()->error("after-commit hook failed");
        }
    }
}

bool Database::takesWrites() {
    if (dialect() != Dialect::POSTGRESQL) return true;
    const std::string readOnly = inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
        std::string value;
        s << "SHOW transaction_read_only", soci::into(value);
        return value;
    });
    return readOnly == "off";
}

}  // namespace velmora
