#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace soci {
class session;
}

namespace velmora {

// The prepared statements of one session, most recently used first, at most `capacity` of them: parsing (and on
// PostgreSQL planning) a statement costs more than running most of ours. A pooled session owns one for its
// lifetime; the cache is dropped before the session closes, and is used only by the thread leasing the session.
class StatementCache {
public:
    // What a user keeps per statement text: the statement and the storage its parameters are bound to.
    struct Entry {
        virtual ~Entry() = default;
        // Called when the cache drops the entry while its session lives on (it is full, or holds the key already).
        virtual void dropped() noexcept {}
    };

    static constexpr std::size_t kCapacity = 256;

    StatementCache(soci::session& session, std::size_t capacity = kCapacity);
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The cache of a pooled session, or nullptr for a session opened elsewhere.
    static StatementCache* of(soci::session& session);

    // Takes the entry out while it runs, so that a nested use of the same text prepares its own and nothing
    // evicts it meanwhile; null when there is none.
    std::unique_ptr<Entry> take(const std::string& key);
    // Gives an entry back as the most recently used, dropping the least recently used one when full; an entry
    // already kept under `key` (from a nested use) stays and this one is dropped.
    void put(const std::string& key, std::unique_ptr<Entry> entry);
    std::size_t size() const noexcept { return map_.size(); }

private:
    using Item = std::pair<std::string, std::unique_ptr<Entry>>;
    soci::session& session_;
    std::size_t capacity_;
    std::list<Item> items_;  // most recently used first
    std::unordered_map<std::string, std::list<Item>::iterator> map_;
};

}  // namespace velmora
