#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/entity/state/TokenState.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/state/StateService.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// Token definitions, keyed "token:" + token id (ids compared exactly). Quantities are whole base units.
class TokenStateService : public StateService<TokenState, TokenStateRepo> {
public:
    using Ptr = std::shared_ptr<const TokenState>;

    TokenStateService(Database& db, StatePool& statePool, VelmoraLock& chainLock)
        : StateService(db, statePool, chainLock) {}

    // Working set, else stored row, else null; under the read side of the chain lock.
    Ptr current(const std::string& tokenId) const;
    // The stored token (committed read), or null.
    Ptr byTokenId(const std::string& tokenId) const;
    // Newest rows first whatever the request's sort.
    Page<Ptr> page(const AppPageRequest& pageRequest) const;

    // Puts a new token into the working set, replacing any of the same id; checks nothing.
    Ptr create(const std::string& tokenId, const std::string& symbol, const std::string& name, int32_t decimals,
               const BigInt& cap, const BigInt& initialSupply, const std::string& issuer);
    // Adds a signed delta to the supply, keeping 0 <= supply <= cap (ValidationException otherwise).
    Ptr addSupply(const std::string& tokenId, const BigInt& delta);
    // Sets a cap that is neither negative nor below the supply (ValidationException otherwise).
    Ptr setCap(const std::string& tokenId, const BigInt& newCap);

private:
    Ptr known(const std::string& tokenId) const;
};

}  // namespace velmora
