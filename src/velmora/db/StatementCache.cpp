#include "velmora/db/StatementCache.h"

#include <mutex>

namespace velmora {

namespace {
struct Registry {
    std::mutex mutex;
    std::unordered_map<soci::session*, StatementCache*> caches;
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

StatementCache::StatementCache(soci::session& session, std::size_t capacity)
    : session_(session), capacity_(capacity == 0 ? 1 : capacity) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.caches[&session_] = this;
}

StatementCache::~StatementCache() {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.caches.erase(&session_);
    }
    map_.clear();
    items_.clear();  // statements go before their session
}

StatementCache* StatementCache::of(soci::session& session) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.caches.find(&session);
    return it == r.caches.end() ? nullptr : it->second;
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
    if (map_.count(key) != 0) return;
    if (map_.size() >= capacity_) {
        map_.erase(items_.back().first);
        items_.pop_back();
    }
    items_.emplace_front(key, std::move(entry));
    map_[key] = items_.begin();
}

}  // namespace velmora
