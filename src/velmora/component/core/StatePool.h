#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/entity/state/State.h"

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
    // for a null record.
    Ptr update(std::shared_ptr<State> state);
    // A new list of every record, in no defined order.
    std::vector<Ptr> stateList() const;
    void clear();
    std::size_t size() const;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Ptr> states_;
};

}  // namespace velmora
