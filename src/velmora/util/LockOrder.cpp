#include "velmora/util/LockOrder.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace velmora::lockorder {

namespace {

struct Held {
    LockRank rank;
    const char* name;
    const void* id;
    bool written;
};

// The ranked locks the calling thread holds, in the order it took them.
thread_local std::vector<Held> tlsHeld;  // NOLINT: per-thread by nature

// Whether `held` forbids taking a lock of `rank` now.
bool forbids(const Held& held, LockRank rank) {
    if (held.rank <= rank) return false;
    // Waiting for the chain lock inside a transaction that only read cannot hold up its holder.
    if (held.rank == LockRank::DATABASE_TRANSACTION && rank == LockRank::CHAIN) return held.written;
    return true;
}

}  // namespace

void acquiring(LockRank rank, const char* name, const void* id, bool written) noexcept {
    for (const Held& held : tlsHeld) {
        if (!forbids(held, rank)) continue;
        std::fprintf(stderr,
                     "lock order violated: %s taken while holding %s (order: consensus handler lock, faucet drip "
                     "lock, chain lock, database transaction, leaf mutexes)\n",
                     name, held.name);
        std::fflush(stderr);
        std::abort();
    }
    tlsHeld.push_back({rank, name, id, written});
}

void released(const void* id) noexcept {
    for (auto it = tlsHeld.rbegin(); it != tlsHeld.rend(); ++it) {
        if (it->id == id) {
            tlsHeld.erase(std::next(it).base());
            return;
        }
    }
}

}  // namespace velmora::lockorder
