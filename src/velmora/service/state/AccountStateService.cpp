/*
 * Reads and changes balances and nonces in two layers: the stored rows, and the working set of
 * changed states in front of them. balanceByAddress and nonceByAddress look at stored rows only.
 * The changing calls start from currentState, check the request, edit a copy and put it into the
 * pool, so a later change of the same address builds on the earlier one.
 */
#include "velmora/service/state/AccountStateService.h"

#include <limits>
#include <stdexcept>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/Constants.h"

namespace velmora {

std::shared_ptr<const AccountState> AccountStateService::lastByAddress(const std::string& key) const {
    return stored(StateKind::ACCOUNT, key);
}

Decimal AccountStateService::balanceByAddress(const std::string& address) const {
    ReadGuard guard(this->chainLock_);
    auto stored = lastByAddress(key(address));
    return stored ? stored->getBalance() : Constants::getDEFAULT_WALLET_BALANCE();
}

int64_t AccountStateService::nonceByAddress(const std::string& address) const {
    ReadGuard guard(this->chainLock_);
    auto stored = lastByAddress(key(address));
    return stored ? stored->getNonce() : 0;
}

std::shared_ptr<const AccountState> AccountStateService::currentState(const std::string& address) const {
    const std::string k = key(address);
    ReadGuard guard(this->chainLock_);
    // The working set needs no transaction: an execution reads most accounts from it (the producer's wallet
    // once per transaction).
    if (auto pooledState = pooled(k)) return pooledState;
    return db_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) -> std::shared_ptr<const AccountState> {
        if (auto stored = lastByAddress(k)) return stored;
        // An account needs no separate creation: its first change starts from this zero state, so
        // a credit works at once and the first accepted nonce is 0.
        return std::make_shared<const AccountState>(k);
    });
}

std::shared_ptr<const AccountState> AccountStateService::applyNonce(const std::string& address, int64_t nonce) {
    auto current = currentState(address);
    // The state holds the next nonce to use, not the last one used. At 5 only 5 is accepted, and
    // the state then holds 6, so a repeated 5 or an early 7 is refused and one sender's
    // transactions must be applied in nonce order.
    if (current->getNonce() != nonce) {
        throw ValidationException("Invalid nonce for " + address + ": expected " + std::to_string(current->getNonce()) +
                                      ", got " + std::to_string(nonce),
                                  ExceptionType::INVALID_NONCE);
    }
    // Checked before the addition below, which would overflow a signed integer.
    if (nonce == std::numeric_limits<int64_t>::max())
        throw std::overflow_error("nonce of " + address + " is exhausted");
    auto changed = copyOf(*current);
    changed->setNonce(nonce + 1);
    statePool_.update(changed);
    return changed;
}

std::shared_ptr<const AccountState> AccountStateService::updateBalanceByAddress(const std::string& address,
                                                                                const Decimal& amount) {
    auto current = currentState(address);
    Decimal balance = current->getBalance().add(amount);
    // A balance of 10 with an amount of -10 gives 0 and passes; with -12 it gives -2 and is
    // refused before the pool is touched.
    if (balance.signum() < 0) {
        throw ValidationException("Insufficient balance for " + address + ": " + current->getBalance().toPlainString() +
                                  " + " + amount.toPlainString() + " is negative");
    }
    // The current state is shared and const, so holders of the old pointer keep seeing the old
    // balance.
    auto changed = copyOf(*current);
    changed->setBalance(std::move(balance));
    statePool_.update(changed);
    return changed;
}

}  // namespace velmora
