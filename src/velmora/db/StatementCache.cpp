#include "velmora/db/StatementCache.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "velmora/util/Mutex.h"

namespace velmora {

namespace {
struct Registry {
    Mutex mutex;
    std::unordered_map<soci::session*, StatementCache*> caches GUARDED_BY(mutex);
    // Moves on every change of `caches`, so that a thread's memo of its last lookup stays valid only while
    // nothing was added or removed.
    std::atomic<std::uint64_t> generation{0};
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

StatementCache::StatementCache(soci::session& session, std::size_t capacity)
    : session_(session), capacity_(capacity == 0 ? 1 : capacity) {
    auto& r = registry();
    LockGuard lock(r.mutex);
    r.caches[&session_] = this;
    r.generation.fetch_add(1, std::memory_order_release);
}

StatementCache::~StatementCache() {
    {
        auto& r = registry();
        LockGuard lock(r.mutex);
        r.caches.erase(&session_);
        r.generation.fetch_add(1, std::memory_order_release);
    }
    map_.clear();
    items_.clear();  // statements go before their session
}

// Every statement asks this; a process-wide lock per statement made the worker threads queue on it.
StatementCache* StatementCache::of(soci::session& session) {
    struct Memo {
        const soci::session* session = nullptr;
        StatementCache* cache = nullptr;
        std::uint64_t generation = 0;
    };
    thread_local Memo memo;
    auto& r = registry();
    if (memo.session == &session && memo.generation == r.generation.load(std::memory_order_acquire)) {
        return memo.cache;
    }
    LockGuard lock(r.mutex);
    auto it = r.caches.find(&session);
    StatementCache* found = it == r.caches.end() ? nullptr : it->second;
    memo = Memo{&session, found, r.generation.load(std::memory_order_relaxed)};
    return found;
}

std::unique_ptr<StatementCache::Entry> StatementCache::take(const std::string& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    auto entry = std::move(it->second->second);
    items_.erase(it->second);
    map_.erase(it);
    return entry;
}

void StatementCache::put(const std::string& key, std::unique_ptr<Entry> entry) {
    if (map_.count(key) != 0) {
        entry->dropped();
        return;
    }
    if (map_.size() >= capacity_) {
        items_.back().second->dropped();
        map_.erase(items_.back().first);
        items_.pop_back();
    }
    items_.emplace_front(key, std::move(entry));
    map_[key] = items_.begin();
}

}  // namespace velmora
