#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "velmora/db/DatabaseSettings.h"
#include "velmora/db/WalCheckpointer.h"
#include "velmora/util/Mutex.h"

namespace soci {
class session;
}

namespace velmora {

// A bounded pool of SOCI sessions. A caller waits at most `connectionTimeout` for a free one; a session idle
// longer than `idleTimeout` is closed by `sweep()`, which its owner runs every `sweepPeriod()`; every session
// is retired once it has lived `maxLifetime` (when it is next returned or found idle), so that a replacement
// is opened on demand.
class ConnectionPool {
public:
    class Lease {
    public:
        Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        soci::session& session() const;
        soci::session* sessionIfAny() const noexcept;
        // The session is in an unknown state (a failed commit or rollback): close it instead of reusing it.
        void markBroken() noexcept { broken_ = true; }
        void release() noexcept;
        // How long the session lay idle in the pool before this lease (zero for a new one).
        std::chrono::steady_clock::duration idleFor() const noexcept { return idleFor_; }

    private:
        friend class ConnectionPool;
        struct Entry;
        Lease(ConnectionPool* pool, std::unique_ptr<Entry> entry);
        ConnectionPool* pool_ = nullptr;
        std::unique_ptr<Entry> entry_;
        bool broken_ = false;
        std::chrono::steady_clock::duration idleFor_{};
    };

    struct Stats {
        std::size_t open = 0;  // sessions opened and not yet closed (leased, idle or being opened)
        std::size_t idle = 0;
    };

    ConnectionPool(DatabaseLocation location, PoolOptions options);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Throws DatabaseException after waiting `connectionTimeout` when all sessions are leased.
    Lease acquire();
    Stats stats() const;
    // Closes idle sessions that outlived their idle time or lifetime; a failure is logged, not thrown.
    void sweep() noexcept;
    // How often `sweep()` should run: half the shorter of the idle time and the lifetime, within 10 ms..15 s.
    std::chrono::milliseconds sweepPeriod() const noexcept;

    const DatabaseLocation& location() const noexcept { return location_; }

private:
    using Clock = std::chrono::steady_clock;
    void giveBack(std::unique_ptr<Lease::Entry> entry, bool broken) noexcept;
    std::unique_ptr<Lease::Entry> openEntry();
    bool expired(const Lease::Entry& entry, Clock::time_point now) const;

    DatabaseLocation location_;
    PoolOptions options_;
    // SQLite: the log's checkpoints, off the committing threads. Before the sessions, so that it outlives them.
    std::unique_ptr<WalCheckpointer> checkpointer_;
    mutable Mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Lease::Entry>> idle_ GUARDED_BY(mutex_);  // most recently returned last
    std::size_t open_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmora
