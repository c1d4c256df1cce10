#pragma once

#include <memory>
#include <string>

#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/state/StateService.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// Token holdings, keyed "tokbal:" + token id + ":" + holder. Holders are lower-cased by the current reads,
// credit, debit and balanceOf; byHolder compares exactly. Messages quote ids and holders as given.
class TokenBalanceStateService : public StateService<TokenBalanceState, TokenBalanceRepo> {
public:
    using Ptr = std::shared_ptr<const TokenBalanceState>;

    TokenBalanceStateService(Database& db, StatePool& statePool, VelmoraLock& chainLock)
        : StateService(db, statePool, chainLock) {}

    // The stored balance, 0 without a row.
    BigInt balanceOf(const std::string& tokenId, const std::string& holder) const;
    // Newest rows first whatever the request's sort.
    Page<Ptr> holders(const std::string& tokenId, const AppPageRequest& pageRequest) const;
    Page<Ptr> byHolder(const std::string& holder, const AppPageRequest& pageRequest) const;

    Ptr credit(const std::string& tokenId, const std::string& holder, const BigInt& amount);
    // ValidationException "Insufficient token ..." when the balance is below the amount.
    Ptr debit(const std::string& tokenId, const std::string& holder, const BigInt& amount);

    // Working set, else stored row, else a zero state (not put into the working set).
    Ptr current(const std::string& tokenId, const std::string& holder) const;

    static AppPageRequest safe(const AppPageRequest& pageRequest);
};

}  // namespace velmora
