#pragma once

namespace velmora {

// The node's lock order, outermost first. A thread may take a lock only while every lock it holds ranks before
// it; leaf mutexes come last and are not tracked here (nothing of this list may be taken under one):
//   1. the consensus handler's lock (PendingBlockHandler)
//   2. the faucet's drip lock (FaucetService; never held together with 1, both run before the chain lock)
//   3. the chain lock (VelmoraLock), checked on a thread's first take only: its re-entrant takes never wait
//   4. a database transaction (Database::inTransaction); the chain lock may not be taken under one that has
//      written, which a read-write transaction counts as from its start (SQLite's single writer is taken at
//      BEGIN): the chain lock's holder may be waiting for that writer
//   5. leaf mutexes
// Blocks are committed under the chain lock's write side alone: there is no separate commit lock.
enum class LockRank : int {
    CONSENSUS_HANDLER = 1,
    FAUCET_DRIP = 2,
    CHAIN = 3,
    DATABASE_TRANSACTION = 4,
    LEAF = 5,
};

// Debug and sanitizer builds check the order at run time: a violation prints both locks and aborts. Release
// builds compile the calls away.
#ifdef NDEBUG
inline constexpr bool kCheckLockOrder = false;
#else
inline constexpr bool kCheckLockOrder = true;
#endif

namespace lockorder {

// Before the calling thread waits for the lock `id` of `rank` (its first take): aborts when a lock it holds
// ranks after it. `written` marks a database transaction that has written.
void acquiring(LockRank rank, const char* name, const void* id, bool written = false) noexcept;
// The calling thread let go of its last hold of `id`.
void released(const void* id) noexcept;

}  // namespace lockorder

// Marks a scope as holding the ranked lock `id` for the order check; does nothing in Release builds.
class LockOrderScope {
public:
    LockOrderScope(LockRank rank, const char* name, const void* id, bool written = false) noexcept : id_(id) {
        if constexpr (kCheckLockOrder) lockorder::acquiring(rank, name, id, written);
    }
    ~LockOrderScope() {
        if constexpr (kCheckLockOrder) lockorder::released(id_);
    }
    LockOrderScope(const LockOrderScope&) = delete;
    LockOrderScope& operator=(const LockOrderScope&) = delete;

private:
    const void* id_;
};

}  // namespace velmora
