/*
 * Reads token definitions and changes their supply and cap. addSupply and setCap fetch the token
 * through known, check the new value against the other limit, and only then publish a changed copy
 * to the working set. current sees such a change at once, whereas byTokenId and page read the
 * repository alone.
 */
#include "velmora/service/state/TokenStateService.h"

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/exception/ValidationException.h"

namespace velmora {

TokenStateService::Ptr TokenStateService::current(const std::string& tokenId) const {
    const std::string address = TokenState::key(tokenId);
    // Lock first, transaction second, as in the token balance service.
    ReadGuard guard(this->chainLock_);
    return db_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) -> Ptr {
        if (auto pooledState = pooled(address)) return pooledState;
        // May be answered from this thread's read-ahead instead of a query; null when there is no
        // such token.
        return stored(StateKind::TOKEN, address);
    });
}

TokenStateService::Ptr TokenStateService::byTokenId(const std::string& tokenId) const {
    return repo_.findOneByTokenId(tokenId);
}

Page<TokenStateService::Ptr> TokenStateService::page(const AppPageRequest& pageRequest) const {
    // Built anew from page and size, so the request's own sort is dropped and rows come by
    // descending id.
    AppPageRequest newestFirst(pageRequest.getPage(), pageRequest.getSize(), {"id"}, SortDirection::DESC);
    auto found = repo_.findAll(newestFirst);
    Page<Ptr> out;
    out.total = found.total;
    out.content.assign(found.content.begin(), found.content.end());
    return out;
}

TokenStateService::Ptr TokenStateService::create(const std::string& tokenId, const std::string& symbol,
                                                 const std::string& name, int32_t decimals, const BigInt& cap,
                                                 const BigInt& initialSupply, const std::string& issuer) {
    auto state = std::make_shared<TokenState>(tokenId, symbol, name, decimals, cap, initialSupply, issuer);
    statePool_.update(state);
    return state;
}

// Turns the null of current into a ValidationException, so that the two changing methods can
// dereference the result.
TokenStateService::Ptr TokenStateService::known(const std::string& tokenId) const {
    auto state = current(tokenId);
    if (!state) throw ValidationException("Unknown token " + tokenId);
    return state;
}

TokenStateService::Ptr TokenStateService::addSupply(const std::string& tokenId, const BigInt& delta) {
    auto state = known(tokenId);
    // The delta is signed. With supply 90 and cap 100, +10 gives 100 and passes, +11 gives 101 and
    // exceeds the cap, -91 gives -1 and is refused.
    BigInt supply = state->getTotalSupply() + delta;
    if (supply < 0) throw ValidationException("Token " + tokenId + " supply cannot go negative");
    if (supply > state->getCap()) {
        throw ValidationException("Token " + tokenId + " mint exceeds cap (" + supply.str() + " > " +
                                  state->getCap().str() + ")");
    }
    auto changed = copyOf(*state);
    changed->setTotalSupply(std::move(supply));
    statePool_.update(changed);
    return changed;
}

TokenStateService::Ptr TokenStateService::setCap(const std::string& tokenId, const BigInt& newCap) {
    auto state = known(tokenId);
    // For a supply of 0 or more the next check would refuse a negative cap too; this one gives it
    // its own message.
    if (newCap < 0) throw ValidationException("Token " + tokenId + " cap cannot be negative");
    // A cap equal to the supply is allowed; from then on addSupply refuses a positive delta until
    // the cap is raised.
    if (newCap < state->getTotalSupply()) {
        throw ValidationException("Token " + tokenId + " cap " + newCap.str() + " below minted supply " +
                                  state->getTotalSupply().str());
    }
    auto changed = copyOf(*state);
    changed->setCap(newCap);
    statePool_.update(changed);
    return changed;
}

}  // namespace velmora
