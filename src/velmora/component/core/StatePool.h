#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "velmora/entity/state/State.h"
#include "velmora/entity/state/StateKind.h"
#include "velmora/util/Mutex.h"

namespace velmora {

// The working set of the block being executed: one record per state address, any kind. One per process.
// Records are published read-only and shared with every reader; a change builds a new record (clone) and
// puts it with update, so a reader never sees a half-changed record. Each operation is safe against
// concurrent callers; a whole execution is serialised by the chain lock its caller holds.
class StatePool {
public:
    using Ptr = std::shared_ptr<const State>;

    StatePool() = default;
    StatePool(const StatePool&) = delete;
    StatePool& operator=(const StatePool&) = delete;

    // The record under the address, or null.
    Ptr get(const std::string& address) const;
    // Sets the record's hash from its preimage and puts it under its address; returns the record it
    // replaced, or null. The record must not yet be visible to other threads. Throws std::invalid_argument
    // for a null record. Under a DeferredHashing of the calling thread the hash is left empty until the
    // deferral ends.
    Ptr update(std::shared_ptr<State> state);
    // A new list of every record, in no defined order.
    std::vector<Ptr> stateList() const;
    void clear();
    std::size_t size() const;

    // Committed rows read ahead of an execution, so that its reads of them need no statement: `stored` is
    // the row the store holds under the address in the kind's table, or null when it holds none. Only what
    // the store answers the calling thread's transaction may go in, and it must leave before that changes
    // (clear does not touch it; clearReadAhead does). Rows are served to the thread that put them only:
    // another thread's transaction may see the store otherwise.
    void readAhead(StateKind kind, const std::string& address, Ptr stored);
    // The row read ahead for the kind and address: nullopt when it was not read ahead (ask the store).
    std::optional<Ptr> aheadOf(StateKind kind, const std::string& address) const;
    void clearReadAhead();

    // An execution changes one address many times (a producer's wallet once per transaction) while only the
    // last record counts: for the scope of this object, the calling thread's updates leave their hash empty,
    // and finish (or the end of the scope, on every way out) hashes the records then in the pool. Only for a
    // caller that keeps every other reader of the pool out for the whole scope (the chain's write lock), as
    // the records are changed in place. One deferral at a time.
    class DeferredHashing {
    public:
        explicit DeferredHashing(StatePool& pool);
        ~DeferredHashing();
        DeferredHashing(const DeferredHashing&) = delete;
        DeferredHashing& operator=(const DeferredHashing&) = delete;
        void finish();

    private:
        StatePool& pool_;
        bool open_ = true;
    };

private:
    void hashDeferred();

    mutable SharedMutex mutex_;
    std::unordered_map<std::string, Ptr> states_ GUARDED_BY(mutex_);
    std::array<std::unordered_map<std::string, Ptr>, 4> ahead_ GUARDED_BY(mutex_);  // by StateKind
    std::thread::id aheadOwner_;
    std::thread::id deferOwner_;
    std::vector<std::shared_ptr<State>> unhashed_ GUARDED_BY(mutex_);  // put by the deferring thread, hash still empty
};

}  // namespace velmora
