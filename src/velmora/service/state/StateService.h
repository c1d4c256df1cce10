#pragma once

#include <memory>
#include <string>
#include <string_view>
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
    // A private copy to change and then publish with update.
    static std::shared_ptr<StateT> copyOf(const StateT& state) { return std::make_shared<StateT>(state); }

    Database& db_;
    RepoT repo_;
    StatePool& statePool_;
    VelmoraLock& chainLock_;
};

}  // namespace velmora
