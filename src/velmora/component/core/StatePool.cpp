/*
 * Keeps records in a map from address to shared, read-only record, and every access takes one
 * shared mutex, as reader or writer. Two side areas belong to one thread at a time, told apart by
 * stored thread ids: rows read ahead of an execution, and a list of records whose hashing is put
 * off. While a DeferredHashing is open, its thread's updates go into both the map and that list,
 * and ending it hashes the listed records that are still in the map.
 */
#include "velmora/component/core/StatePool.h"

#include <stdexcept>
#include <utility>

#include "velmora/util/HashUtils.h"

namespace velmora {

StatePool::Ptr StatePool::get(const std::string& address) const {
    SharedLockGuard lock(mutex_);
    auto it = states_.find(address);
    return it == states_.end() ? nullptr : it->second;
}

StatePool::Ptr StatePool::update(std::shared_ptr<State> state) {
    if (!state) throw std::invalid_argument("state must not be null");
    bool deferred = false;
    {
        SharedLockGuard lock(mutex_);
        // A default-constructed id equals no running thread's id, so without an open deferral this
        // is false for every caller.
        deferred = deferOwner_ == std::this_thread::get_id();
    }
    // Hashing happens before the record is published, outside the map's lock; a deferred record carries no
    // hash rather than the one of the record it was copied from.
    state->setHash(deferred ? std::string() : HashUtils::doubleSha256Hex(state->bytes()));
    // Copied out now because the next steps may move the state pointer away.
    std::string address = state->getAddress();
    Ptr published = state;
    WriteLockGuard lock(mutex_);
    if (deferred) unhashed_.push_back(std::move(state));
    // try_emplace leaves its arguments alone when the key exists, so `published` is still whole
    // for the replacement below.
    auto [it, inserted] = states_.try_emplace(std::move(address), published);
    if (inserted) return nullptr;
    Ptr previous = std::move(it->second);
    it->second = std::move(published);
    return previous;
}

std::vector<StatePool::Ptr> StatePool::stateList() const {
    SharedLockGuard lock(mutex_);
    std::vector<Ptr> out;
    out.reserve(states_.size());
    for (const auto& [address, state] : states_) out.push_back(state);
    return out;
}

void StatePool::clear() {
    // Declared outside the locked block so that the old records are destroyed after the lock is
    // released. An open deferral stays open; only its list is emptied.
    std::unordered_map<std::string, Ptr> dropped;
    std::vector<std::shared_ptr<State>> unhashed;
    {
        WriteLockGuard lock(mutex_);
        dropped.swap(states_);
        unhashed.swap(unhashed_);
    }
}

std::size_t StatePool::size() const {
    SharedLockGuard lock(mutex_);
    return states_.size();
}

void StatePool::readAhead(StateKind kind, const std::string& address, Ptr stored) {
    const auto self = std::this_thread::get_id();
    WriteLockGuard lock(mutex_);
    // A new thread taking over drops the former owner's rows, as they answered another
    // transaction.
    if (aheadOwner_ != self) {
        for (auto& rows : ahead_) rows.clear();
        aheadOwner_ = self;
    }
    ahead_.at(static_cast<std::size_t>(kind)).insert_or_assign(address, std::move(stored));
}

// Two kinds of nothing: nullopt means unknown, while an optional holding a null pointer means the
// store is known to have no such row.
std::optional<StatePool::Ptr> StatePool::aheadOf(StateKind kind, const std::string& address) const {
    SharedLockGuard lock(mutex_);
    if (aheadOwner_ != std::this_thread::get_id()) return std::nullopt;
    const auto& rows = ahead_.at(static_cast<std::size_t>(kind));
    auto it = rows.find(address);
    if (it == rows.end()) return std::nullopt;
    return it->second;
}

void StatePool::clearReadAhead() {
    std::array<std::unordered_map<std::string, Ptr>, 4> dropped;
    {
        WriteLockGuard lock(mutex_);
        dropped.swap(ahead_);
        aheadOwner_ = std::thread::id();
    }
}

StatePool::DeferredHashing::DeferredHashing(StatePool& pool) : pool_(pool) {
    WriteLockGuard lock(pool_.mutex_);
    if (pool_.deferOwner_ != std::thread::id()) throw std::logic_error("state hashing is already deferred");
    pool_.deferOwner_ = std::this_thread::get_id();
}

StatePool::DeferredHashing::~DeferredHashing() {
    // After an explicit finish nothing is left to do, even if that finish threw.
    if (!open_) return;
    try {
        finish();
    } catch (...) {  // only on a failed execution's way out: its records keep an empty hash
        WriteLockGuard lock(pool_.mutex_);
        pool_.deferOwner_ = std::thread::id();
        pool_.unhashed_.clear();
    }
}

void StatePool::DeferredHashing::finish() {
    if (!open_) return;
    open_ = false;
    pool_.hashDeferred();
}

void StatePool::hashDeferred() {
    std::vector<std::shared_ptr<State>> unhashed;
    {
        WriteLockGuard lock(mutex_);
        // Ending the deferral before any hashing leaves the pool ready for a new one even if a
        // hash throws.
        deferOwner_ = std::thread::id();
        unhashed.swap(unhashed_);
    }
    // Only the records still in the pool: the ones they replaced are never listed.
    for (const auto& state : unhashed) {
        // get takes the lock itself, so it must not be held here. After three updates of one
        // address the list has three records, and only the third is the one in the map and gets
        // hashed; the empty-hash test skips a record listed twice.
        auto current = get(state->getAddress());
        if (current.get() == state.get() && state->getHash().empty()) {
            state->setHash(HashUtils::doubleSha256Hex(state->bytes()));
        }
    }
}

}  // namespace velmora
