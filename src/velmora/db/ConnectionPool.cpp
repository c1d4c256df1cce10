#include "velmora/db/ConnectionPool.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>

#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/db/LogWriteCoalescer.h"
#include "velmora/db/StatementCache.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {
std::shared_ptr<spdlog::logger> logger() { return Loggers::get("ConnectionPool"); }

// SQLite counts every allocation under one process-wide mutex unless told not to; with several API threads
// reading at once that mutex is where they queue. In its default mode it also locks a connection's mutex in
// every call, a row's column reads included, although a pooled connection serves one lease, on one thread, at a
// time. Both can only be switched before SQLite's first use, so a process that used SQLite already keeps them.
void configureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        logwrites::install();  // after the configuration, which must come before SQLite starts
    });
}
}  // namespace

struct ConnectionPool::Lease::Entry {
    std::unique_ptr<soci::session> session;
    std::unique_ptr<StatementCache> statements;  // after the session: dropped before it closes
    Clock::time_point created;
    Clock::time_point returned;
};

ConnectionPool::Lease::Lease() = default;

ConnectionPool::Lease::Lease(ConnectionPool* pool, std::unique_ptr<Entry> entry)
    : pool_(pool), entry_(std::move(entry)) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), entry_(std::move(other.entry_)), broken_(other.broken_), idleFor_(other.idleFor_) {
    other.pool_ = nullptr;
}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = other.pool_;
        entry_ = std::move(other.entry_);
        broken_ = other.broken_;
        idleFor_ = other.idleFor_;
        other.pool_ = nullptr;
    }
    return *this;
}

ConnectionPool::Lease::~Lease() { release(); }

soci::session& ConnectionPool::Lease::session() const {
    if (!entry_) throw DatabaseException("database connection already released");
    return *entry_->session;
}

soci::session* ConnectionPool::Lease::sessionIfAny() const noexcept { return entry_ ? entry_->session.get() : nullptr; }

void ConnectionPool::Lease::release() noexcept {
    if (pool_ != nullptr && entry_) pool_->giveBack(std::move(entry_), broken_);
    pool_ = nullptr;
}

ConnectionPool::ConnectionPool(DatabaseLocation location, PoolOptions options)
    : location_(std::move(location)), options_(options) {
    if (options_.maxConnections == 0) throw DatabaseException("connection pool needs at least one connection");
    if (location_.dialect == Dialect::SQLITE) {
        const auto parent = std::filesystem::path(location_.sqlitePath).parent_path();
        std::error_code ec;
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        if (ec) throw DatabaseException("cannot create the database folder " + parent.string() + ": " + ec.message());
        checkpointer_ = std::make_unique<WalCheckpointer>(location_.sqlitePath);
    }
}

ConnectionPool::~ConnectionPool() {
    std::vector<std::unique_ptr<Lease::Entry>> closing;
    {
        LockGuard lock(mutex_);
        closing.swap(idle_);
        open_ -= closing.size();
    }
}

bool ConnectionPool::expired(const Lease::Entry& entry, Clock::time_point now) const {
    return now - entry.created >= options_.maxLifetime || now - entry.returned >= options_.idleTimeout;
}

std::unique_ptr<ConnectionPool::Lease::Entry> ConnectionPool::openEntry() {
    auto entry = std::make_unique<Lease::Entry>();
    try {
        if (location_.dialect == Dialect::SQLITE) {
            configureSqliteOnce();
            entry->session =
                std::make_unique<soci::session>(soci::sqlite3, "db=" + location_.sqlitePath + " timeout=30");
            std::string mode;
            *entry->session << "PRAGMA journal_mode=WAL", soci::into(mode);
            if (mode == "wal") checkpointer_->attach(*entry->session);
            // With WAL a commit survives a crash of the process without a sync per commit; only a power loss
            // can take the last commits back.
            *entry->session << "PRAGMA synchronous=NORMAL";
            *entry->session << "PRAGMA foreign_keys=ON";
            *entry->session << "PRAGMA busy_timeout=30000";
            // A statement that changes many rows inside a transaction keeps the pages it changes in a statement
            // journal; on a file that is hundreds of small writes per block commit. It is never read after a
            // crash, so memory loses nothing.
            *entry->session << "PRAGMA temp_store=MEMORY";
            // Up to 16 MiB of pages per connection, taken only as they are read (2 MiB by default): a full
            // pending pool and the indexes a block commit touches are several MiB, re-read from the file at every
            // block otherwise.
            *entry->session << "PRAGMA cache_size=-16384";
        } else {
            entry->session = std::make_unique<soci::session>(soci::postgresql, location_.postgresConnectString);
            *entry->session << "SET client_min_messages TO warning";
            // A transaction's BEGIN may wait for its first statement (see Database); a statement the driver
            // builds from text sends it first.
            soci::session* raw = entry->session.get();
            entry->session->set_query_transformation([raw](const std::string& query) {
                Database::beginIfPending(*raw);
                return query;
            });
        }
    } catch (const std::exception& e) {
        throw DatabaseException("cannot open database " + location_.redacted + ": " + e.what());
    }
    entry->statements = std::make_unique<StatementCache>(*entry->session);
    entry->created = entry->returned = Clock::now();
    return entry;
}

ConnectionPool::Lease ConnectionPool::acquire() {
    const auto deadline = Clock::now() + options_.connectionTimeout;
    std::vector<std::unique_ptr<Lease::Entry>> stale;
    std::unique_ptr<Lease::Entry> found;
    bool openNew = false;
    {
        UniqueLock lock(mutex_);
        for (;;) {
            const auto now = Clock::now();
            while (!idle_.empty()) {
                auto candidate = std::move(idle_.back());
                idle_.pop_back();
                if (expired(*candidate, now)) {
                    --open_;
                    stale.push_back(std::move(candidate));
                    continue;
                }
                found = std::move(candidate);
                break;
            }
            if (found) break;
            if (open_ < options_.maxConnections) {
                ++open_;
                openNew = true;
                break;
            }
            if (lock.waitUntil(available_, deadline) == std::cv_status::timeout && idle_.empty() &&
                open_ >= options_.maxConnections) {
                throw DatabaseException("no database connection available within " +
                                        std::to_string(options_.connectionTimeout.count()) + " ms");
            }
        }
    }
    stale.clear();  // close outside the lock
    if (openNew) {
        try {
            found = openEntry();
        } catch (...) {
            {
                LockGuard lock(mutex_);
                --open_;
            }
            available_.notify_one();
            throw;
        }
    }
    Lease lease(this, std::move(found));
    if (!openNew) lease.idleFor_ = Clock::now() - lease.entry_->returned;
    return lease;
}

void ConnectionPool::giveBack(std::unique_ptr<Lease::Entry> entry, bool broken) noexcept {
    const auto now = Clock::now();
    std::unique_ptr<Lease::Entry> closing;
    {
        LockGuard lock(mutex_);
        if (broken || now - entry->created >= options_.maxLifetime) {
            --open_;
            closing = std::move(entry);
        } else {
            entry->returned = now;
            idle_.push_back(std::move(entry));
        }
    }
    available_.notify_one();
    try {
        closing.reset();
    } catch (...) {
        logger()->warn("closing a database connection failed");
    }
}

void ConnectionPool::sweep() noexcept {
    try {
        std::vector<std::unique_ptr<Lease::Entry>> closing;
        {
            LockGuard lock(mutex_);
            const auto now = Clock::now();
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (expired(**it, now)) {
                    closing.push_back(std::move(*it));
                    it = idle_.erase(it);
                    --open_;
                } else {
                    ++it;
                }
            }
        }
        if (!closing.empty()) available_.notify_all();
    } catch (const std::exception& e) {
        try {
            logger()->warn("connection sweep failed: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            logger()->warn("connection sweep failed");
        } catch (...) {
        }
    }
}

std::chrono::milliseconds ConnectionPool::sweepPeriod() const noexcept {
    return std::max(std::chrono::milliseconds(10),
                    std::min({options_.idleTimeout, options_.maxLifetime, std::chrono::milliseconds(30'000)}) / 2);
}

ConnectionPool::Stats ConnectionPool::stats() const {
    LockGuard lock(mutex_);
    return Stats{open_, idle_.size()};
}

}  // namespace velmora
