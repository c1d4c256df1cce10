#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "velmora/util/LockOrder.h"

// Clang's thread-safety analysis (-Wthread-safety): which mutex guards which member, and which functions expect
// it held. The macros expand to nothing on other compilers.
#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELMORA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELMORA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VELMORA_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VELMORA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VELMORA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VELMORA_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) VELMORA_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) VELMORA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velmora {

// std::mutex as a capability the analysis knows. A mutex of the written lock order (see LockOrder.h) names its
// rank; every other one is a leaf.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(LockRank rank, const char* name) noexcept : rank_(rank), name_(name) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() {
        if constexpr (kCheckLockOrder) {
            if (rank_ != LockRank::LEAF) lockorder::acquiring(rank_, name_, this);
        }
        mutex_.lock();
    }
    void unlock() RELEASE() {
        mutex_.unlock();
        if constexpr (kCheckLockOrder) {
            if (rank_ != LockRank::LEAF) lockorder::released(this);
        }
    }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // For a condition variable's wait, through UniqueLock.
    std::mutex& native() noexcept { return mutex_; }

private:
    std::mutex mutex_;
    LockRank rank_ = LockRank::LEAF;
    const char* name_ = "a leaf mutex";
};

// std::shared_mutex as a capability (always a leaf or a lock held across calls out, never ranked).
class CAPABILITY("shared_mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a Mutex (or the write side of a SharedMutex) for a scope.
template <class M>
class SCOPED_CAPABILITY BasicLockGuard {
public:
    explicit BasicLockGuard(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~BasicLockGuard() RELEASE() { mutex_.unlock(); }
    BasicLockGuard(const BasicLockGuard&) = delete;
    BasicLockGuard& operator=(const BasicLockGuard&) = delete;

private:
    M& mutex_;
};
using LockGuard = BasicLockGuard<Mutex>;
using WriteLockGuard = BasicLockGuard<SharedMutex>;

// Holds the read side of a SharedMutex for a scope.
class SCOPED_CAPABILITY SharedLockGuard {
public:
    explicit SharedLockGuard(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~SharedLockGuard() RELEASE() { mutex_.unlock_shared(); }
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;

private:
    SharedMutex& mutex_;
};

// A Mutex held for a scope that may let go of it and take it again, and wait on a condition variable. A wait's
// predicate is a function of its own to the analysis: give the lambda REQUIRES(the mutex).
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~UniqueLock() RELEASE() {
        if (owns_) mutex_.unlock();
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() {
        mutex_.lock();
        owns_ = true;
    }
    void unlock() RELEASE() {
        owns_ = false;
        mutex_.unlock();
    }

    // Waits on `cv` (the mutex let go meanwhile) until `pred` holds.
    template <class Pred>
    void wait(std::condition_variable& cv, Pred pred) {
        std::unique_lock native(mutex_.native(), std::adopt_lock);
        cv.wait(native, pred);
        native.release();
    }
    // The same with a limit: false when `pred` still fails at `deadline`.
    template <class Clock, class Duration, class Pred>
    bool waitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline, Pred pred) {
        std::unique_lock native(mutex_.native(), std::adopt_lock);
        const bool met = cv.wait_until(native, deadline, pred);
        native.release();
        return met;
    }
    template <class Clock, class Duration>
    std::cv_status waitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock native(mutex_.native(), std::adopt_lock);
        const std::cv_status status = cv.wait_until(native, deadline);
        native.release();
        return status;
    }
    template <class Rep, class Period, class Pred>
    bool waitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout, Pred pred) {
        std::unique_lock native(mutex_.native(), std::adopt_lock);
        const bool met = cv.wait_for(native, timeout, pred);
        native.release();
        return met;
    }

private:
    Mutex& mutex_;
    bool owns_ = true;
};

}  // namespace velmora
