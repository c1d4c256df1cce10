#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "velmora/util/Mutex.h"

namespace velmora {

// The read/write lock over one ledger's chain state (one per ledger context, so one per node process). Re-entrant on
// both sides: the holder of the write side may take either side again; a thread that already reads may read again
// without waiting for a queued writer. Not fair: a newcomer may overtake waiting threads, except that fresh readers
// step back while a writer waits, so writers are not starved. Asking for the write side while holding only the read
// side would wait for ourselves forever, so it throws std::logic_error instead.
// Its place in the lock order (util/LockOrder.h): after the consensus handler's and the faucet's drip lock,
// before any database transaction that has written; a thread's first take is checked, re-entrant ones are not.
// Clang's analysis cannot follow a re-entrant lock: the checks below tell it the lock is held from there on.
class CAPABILITY("chain lock") VelmoraLock {
public:
    class ReadLock {
    public:
        void lock();
        void unlock();

    private:
        friend class VelmoraLock;
        explicit ReadLock(VelmoraLock& owner) : owner_(owner) {}
        VelmoraLock& owner_;
    };

    class WriteLock {
    public:
        void lock();
        void unlock();
        // True when the calling thread holds the write side.
        bool isHeldByCurrentThread() const;

    private:
        friend class VelmoraLock;
        explicit WriteLock(VelmoraLock& owner) : owner_(owner) {}
        VelmoraLock& owner_;
    };

    VelmoraLock();
    VelmoraLock(const VelmoraLock&) = delete;
    VelmoraLock& operator=(const VelmoraLock&) = delete;

    ReadLock& getReadLock() noexcept { return readLock_; }
    WriteLock& getWriteLock() noexcept { return writeLock_; }

    // Read holds of the calling thread on this lock (write-side reads included).
    int readHoldCount() const;
    // True when the calling thread holds either side.
    bool isHeldByCurrentThread() const;
    // For operations that run inside an outer one: std::logic_error naming `operation` when the calling thread
    // does not hold the side it needs.
    void requireHeld(const char* operation) const ASSERT_SHARED_CAPABILITY(this);
    void requireWriteHeld(const char* operation) const ASSERT_CAPABILITY(this);
    // Runs `task` once the calling thread has released its last hold of this lock (at once when it holds
    // none). Tasks run in the order given, outside the lock; one that throws is dropped silently, so tasks
    // should catch their own errors.
    void runAfterRelease(std::function<void()> task);
    // Threads queued for the write side, and for the read side.
    int queuedWriters() const;
    int queuedReaders() const;

private:
    void acquireRead();
    void releaseRead();
    void acquireWrite();
    void releaseWrite();

    enum class Wake { NONE, ALL };
    // Whom a release must wake; under mutex_.
    Wake wakeFor() const REQUIRES(mutex_);
    void notify(Wake wake);

    int& localReads() const;
    void runReleaseTasks() noexcept;

    // The order check's record of this thread's hold: before its first take, after its last release.
    void firstTake() const noexcept;
    void lastRelease() const noexcept;

    mutable Mutex mutex_;
    std::condition_variable changed_;
    std::thread::id writer_ GUARDED_BY(mutex_);
    int writeHolds_ GUARDED_BY(mutex_) = 0;
    int64_t readers_ GUARDED_BY(mutex_) = 0;  // read holds of all threads
    int waitingWriters_ GUARDED_BY(mutex_) = 0;
    int waitingReaders_ GUARDED_BY(mutex_) = 0;
    ReadLock readLock_;
    WriteLock writeLock_;
};

// Holds the read side for a scope.
class ReadGuard {
public:
    explicit ReadGuard(VelmoraLock& lock) : side_(lock.getReadLock()) { side_.lock(); }
    ~ReadGuard() { side_.unlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    VelmoraLock::ReadLock& side_;
};

// Holds the write side for a scope.
class WriteGuard {
public:
    explicit WriteGuard(VelmoraLock& lock) : side_(lock.getWriteLock()) { side_.lock(); }
    ~WriteGuard() { side_.unlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    VelmoraLock::WriteLock& side_;
};

}  // namespace velmora
