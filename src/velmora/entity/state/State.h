#pragma once

#include <memory>
#include <string>
#include <utility>

#include "velmora/entity/AppEntity.h"
#include "velmora/entity/state/StateKind.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// One entry of the world state, keyed by its address, with the hash text of its own preimage.
// States are values: copies are independent, and a state that other threads may read is never changed in
// place; a writer changes a copy (clone()) and publishes that. Setters never recompute the hash.
class State : public AppEntity {
public:
    ~State() override = default;

    virtual StateKind kind() const = 0;
    // The kind's preimage from the current fields.
    virtual Bytes bytes() const = 0;
    // An independent copy of the same kind, id and hash included.
    virtual std::shared_ptr<State> clone() const = 0;

    const std::string& getAddress() const { return address_; }
    void setAddress(std::string v) { address_ = std::move(v); }
    const std::string& getHash() const { return hash_; }
    void setHash(std::string v) { hash_ = std::move(v); }

protected:
    State() = default;
    State(std::string address, std::string hash) : address_(std::move(address)), hash_(std::move(hash)) {}
    State(const State&) = default;
    State(State&&) = default;
    State& operator=(const State&) = default;
    State& operator=(State&&) = default;

private:
    std::string address_;
    std::string hash_;
};

}  // namespace velmora
