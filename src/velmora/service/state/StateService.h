#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/component/core/StatePool.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"

namespace velmora {

// Common base of the four state services: the repository of the kind, the one working set, and the
// two reads every service offers: current (working set first, then the store) and committed (store only).
template <class StateT, class RepoT>
class StateService {
public:
    StateService(Database& db, StatePool& statePool, VelmoraLock& chainLock)
        : db_(db), repo_(db), statePool_(statePool), chainLock_(chainLock) {}
    virtual ~StateService() = default;
    StateService(const StateService&) = delete;
    StateService& operator=(const StateService&) = delete;

    // Every stored record of the kind, in the store's order (committed read).
    std::vector<std::shared_ptr<const StateT>> all() const {
        std::vector<std::shared_ptr<const StateT>> out;
        for (auto& s : repo_.findAll()) out.push_back(std::static_pointer_cast<const StateT>(s));
        return out;
    }

    const RepoT& repo() const noexcept { return repo_; }

    // Reads the committed rows of these addresses (as stored, no lower-casing) in one go and keeps them in the
    // working set's read-ahead for this thread, see StatePool::readAhead. An address with more than one row
    // is left to the store's own read, which reports it. Addresses this thread has read ahead already are not
    // read again: the read-ahead holds what the store answers the same transaction.
    void readAhead(StateKind kind, const std::vector<std::string>& addresses) const {
        std::vector<std::string> missing;
        for (const auto& address : addresses) {
            if (!statePool_.aheadOf(kind, address)) missing.push_back(address);
        }
        if (missing.empty()) return;
        std::unordered_map<std::string, std::vector<std::shared_ptr<const State>>> byAddress;
        for (auto& row : repo_.findAllByAddressIn(missing)) byAddress[row->getAddress()].push_back(std::move(row));
        for (const auto& address : missing) {
            auto found = byAddress.find(address);
            if (found == byAddress.end()) {
                statePool_.readAhead(kind, address, nullptr);
            } else if (found->second.size() == 1) {
                statePool_.readAhead(kind, address, found->second.front());
            }
        }
    }

    // Locale-independent ASCII lower-casing of addresses and holders.
    static std::string lowerCase(std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }

protected:
    // The working-set entry under the address when it is of this kind, else null.
    std::shared_ptr<const StateT> pooled(const std::string& address) const {
        return std::dynamic_pointer_cast<const StateT>(statePool_.get(address));
    }
    // The committed row of the kind under the address: from the read-ahead when it holds the address, else
    // from the store.
    std::shared_ptr<const StateT> stored(StateKind kind, const std::string& address) const {
        if (auto ahead = statePool_.aheadOf(kind, address)) return std::dynamic_pointer_cast<const StateT>(*ahead);
        return std::dynamic_pointer_cast<const StateT>(repo_.findOneByAddress(address));
    }
    // A private copy to change and then publish with update.
    static std::shared_ptr<StateT> copyOf(const StateT& state) { return std::make_shared<StateT>(state); }

    Database& db_;
    RepoT repo_;
    StatePool& statePool_;
    VelmoraLock& chainLock_;
};

}  // namespace velmora
