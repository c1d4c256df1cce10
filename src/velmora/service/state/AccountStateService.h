#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/entity/state/AccountState.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/state/StateService.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// Coin balances and nonces. Addresses are lower-cased for every lookup; messages quote them as given.
// The changing operations write the working set only; their caller holds the write side of the chain lock.
class AccountStateService : public StateService<AccountState, AccountStateRepo> {
public:
    AccountStateService(Database& db, StatePool& statePool, VelmoraLock& chainLock)
        : StateService(db, statePool, chainLock) {}

    // Committed reads under the read side of the chain lock; 0 without a stored row.
    Decimal balanceByAddress(const std::string& address) const;
    int64_t nonceByAddress(const std::string& address) const;

    // ValidationException "Invalid nonce for ..." (INVALID_NONCE) when the nonce is not the current one.
    std::shared_ptr<const AccountState> applyNonce(const std::string& address, int64_t nonce);
    // Adds the signed amount; ValidationException "Insufficient balance for ..." when the result would be
    // negative. Nothing changes on failure.
    std::shared_ptr<const AccountState> updateBalanceByAddress(const std::string& address, const Decimal& amount);

    // Working set, else stored row, else a zero state (not put into the working set).
    std::shared_ptr<const AccountState> currentState(const std::string& address) const;

    static std::string key(const std::string& address) { return lowerCase(address); }

private:
    std::shared_ptr<const AccountState> lastByAddress(const std::string& key) const;
};

}  // namespace velmora
