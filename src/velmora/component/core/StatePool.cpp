#include "velmora/component/core/StatePool.h"

#include <stdexcept>
#include <utility>

#include "velmora/util/HashUtils.h"

namespace velmora {

StatePool::Ptr StatePool::get(const std::string& address) const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(address);
    return it == states_.end() ? nullptr : it->second;
}

StatePool::Ptr StatePool::update(std::shared_ptr<State> state) {
    if (!state) throw std::invalid_argument("state must not be null");
    // Hashing happens before the record is published, outside the map's lock.
    state->setHash(HashUtils::doubleSha256Hex(state->bytes()));
    std::string address = state->getAddress();
    Ptr published = std::move(state);
    std::unique_lock lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::move(address), published);
    if (inserted) return nullptr;
    Ptr previous = std::move(it->second);
    it->second = std::move(published);
    return previous;
}

std::vector<StatePool::Ptr> StatePool::stateList() const {
    std::shared_lock lock(mutex_);
    std::vector<Ptr> out;
    out.reserve(states_.size());
    for (const auto& [address, state] : states_) out.push_back(state);
    return out;
}

void StatePool::clear() {
    std::unordered_map<std::string, Ptr> dropped;
    {
        std::unique_lock lock(mutex_);
        dropped.swap(states_);
    }
}

std::size_t StatePool::size() const {
    std::shared_lock lock(mutex_);
    return states_.size();
}

void StatePool::readAhead(StateKind kind, const std::string& address, Ptr stored) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (aheadOwner_ != self) {
        for (auto& rows : ahead_) rows.clear();
        aheadOwner_ = self;
    }
    ahead_.at(static_cast<std::size_t>(kind)).insert_or_assign(address, std::move(stored));
}

std::optional<StatePool::Ptr> StatePool::aheadOf(StateKind kind, const std::string& address) const {
    std::shared_lock lock(mutex_);
    if (aheadOwner_ != std::this_thread::get_id()) return std::nullopt;
    const auto& rows = ahead_.at(static_cast<std::size_t>(kind));
    auto it = rows.find(address);
    if (it == rows.end()) return std::nullopt;
    return it->second;
}

void StatePool::clearReadAhead() {
    std::array<std::unordered_map<std::string, Ptr>, 4> dropped;
    {
        std::unique_lock lock(mutex_);
        dropped.swap(ahead_);
        aheadOwner_ = std::thread::id();
    }
}

}  // namespace velmora
