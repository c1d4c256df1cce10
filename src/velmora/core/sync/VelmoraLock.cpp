#include "velmora/core/sync/VelmoraLock.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

namespace {
// Read holds per lock of the current thread. Entries go away when their count drops to zero.
thread_local std::unordered_map<const VelmoraLock*, int> tlsReads;
// Tasks waiting for the current thread to let go of a lock.
thread_local std::unordered_map<const VelmoraLock*, std::vector<std::function<void()>>> tlsReleaseTasks;
}  // namespace

VelmoraLock::VelmoraLock() : readLock_(*this), writeLock_(*this) {}

int& VelmoraLock::localReads() const { return tlsReads[this]; }

int VelmoraLock::readHoldCount() const {
    auto it = tlsReads.find(this);
    return it == tlsReads.end() ? 0 : it->second;
}

bool VelmoraLock::isHeldByCurrentThread() const { return readHoldCount() > 0 || writeLock_.isHeldByCurrentThread(); }

void VelmoraLock::requireHeld(const char* operation) const {
    if (!isHeldByCurrentThread()) throw std::logic_error(std::string(operation) + " needs the chain lock");
}

void VelmoraLock::requireWriteHeld(const char* operation) const {
    if (!writeLock_.isHeldByCurrentThread()) {
        throw std::logic_error(std::string(operation) + " needs the write side of the chain lock");
    }
}

void VelmoraLock::runAfterRelease(std::function<void()> task) {
    if (!task) return;
    if (!isHeldByCurrentThread()) {
        task();
        return;
    }
    tlsReleaseTasks[this].push_back(std::move(task));
}

void VelmoraLock::runReleaseTasks() noexcept {
    // A task may take the lock again and queue further tasks; they run in this same loop once it lets go.
    while (!isHeldByCurrentThread()) {
        auto it = tlsReleaseTasks.find(this);
        if (it == tlsReleaseTasks.end()) return;
        std::vector<std::function<void()>> tasks = std::move(it->second);
        tlsReleaseTasks.erase(it);
        for (auto& task : tasks) {
            try {
                task();
            } catch (...) {
            }
        }
    }
}

void VelmoraLock::firstTake() const noexcept {
    if constexpr (kCheckLockOrder) {
        if (!isHeldByCurrentThread()) lockorder::acquiring(LockRank::CHAIN, "the chain lock", this);
    }
}

void VelmoraLock::lastRelease() const noexcept {
    if constexpr (kCheckLockOrder) {
        if (!isHeldByCurrentThread()) lockorder::released(this);
    }
}

int VelmoraLock::queuedWriters() const {
    LockGuard guard(mutex_);
    return waitingWriters_;
}

int VelmoraLock::queuedReaders() const {
    LockGuard guard(mutex_);
    return waitingReaders_;
}

VelmoraLock::Wake VelmoraLock::wakeFor() const {
    // Every waiter, even when only writers wait and only one of them can go: the wake-up is sent after the mutex
    // is let go, and a reader that came to wait in between would take a single one meant for a writer, then wait
    // again behind it, with no one left to wake either.
    return waitingReaders_ > 0 || waitingWriters_ > 0 ? Wake::ALL : Wake::NONE;
}

void VelmoraLock::notify(Wake wake) {
    if (wake == Wake::ALL) changed_.notify_all();
}

void VelmoraLock::acquireRead() {
    firstTake();
    int& mine = localReads();
    UniqueLock guard(mutex_);
    const bool ownsWrite = writeHolds_ > 0 && writer_ == std::this_thread::get_id();
    if (!ownsWrite && mine == 0) {
        // A fresh reader waits for the writer and also lets queued writers go first.
        ++waitingReaders_;
        guard.wait(changed_, [&]() REQUIRES(mutex_) { return writeHolds_ == 0 && waitingWriters_ == 0; });
        --waitingReaders_;
    }
    // Re-entrant reads (and reads of the writer) never wait.
    ++readers_;
    ++mine;
}

void VelmoraLock::releaseRead() {
    auto it = tlsReads.find(this);
    if (it == tlsReads.end() || it->second == 0) {
        throw std::logic_error("read lock released by a thread that does not hold it");
    }
    Wake wake = Wake::NONE;
    {
        LockGuard guard(mutex_);
        --readers_;
        // Only a queued writer waits for the readers, and none can go while a write hold remains (a writer's
        // own nested read): waking the queue for nothing costs the holder a wake-up per waiting thread.
        if (readers_ == 0 && writeHolds_ == 0 && waitingWriters_ > 0) wake = wakeFor();
    }
    if (--it->second == 0) tlsReads.erase(it);
    notify(wake);
    lastRelease();
    // Most releases have no task waiting: test that first, without the lock's mutex.
    if (!tlsReleaseTasks.empty() && !isHeldByCurrentThread()) runReleaseTasks();
}

void VelmoraLock::acquireWrite() {
    const auto self = std::this_thread::get_id();
    firstTake();
    UniqueLock guard(mutex_);
    if (writeHolds_ > 0 && writer_ == self) {
        ++writeHolds_;
        return;
    }
    if (readHoldCount() > 0) {
        throw std::logic_error("write lock requested while holding only the read lock");
    }
    ++waitingWriters_;
    guard.wait(changed_, [&]() REQUIRES(mutex_) { return writeHolds_ == 0 && readers_ == 0; });
    --waitingWriters_;
    writer_ = self;
    writeHolds_ = 1;
}

void VelmoraLock::releaseWrite() {
    Wake wake = Wake::NONE;
    {
        LockGuard guard(mutex_);
        if (writeHolds_ == 0 || writer_ != std::this_thread::get_id()) {
            throw std::logic_error("write lock released by a thread that does not hold it");
        }
        if (--writeHolds_ > 0) return;
        writer_ = std::thread::id();
        wake = wakeFor();
    }
    notify(wake);
    lastRelease();
    if (!tlsReleaseTasks.empty() && readHoldCount() == 0) runReleaseTasks();
}

void VelmoraLock::ReadLock::lock() { owner_.acquireRead(); }
void VelmoraLock::ReadLock::unlock() { owner_.releaseRead(); }
void VelmoraLock::WriteLock::lock() { owner_.acquireWrite(); }
void VelmoraLock::WriteLock::unlock() { owner_.releaseWrite(); }

bool VelmoraLock::WriteLock::isHeldByCurrentThread() const {
    LockGuard guard(owner_.mutex_);
    return owner_.writeHolds_ > 0 && owner_.writer_ == std::this_thread::get_id();
}

}  // namespace velmora
