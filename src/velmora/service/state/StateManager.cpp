/*
 * Gives the rest of the node one entry to the state of every kind. Single-kind calls pass straight
 * to the state services, whose changes go to the working set; commit and deleteAll work on the
 * stored rows. For a block, readAhead may come first, then the changes, and at the end commit
 * receives the resulting states as a list. The caller holds the write side of the chain lock
 * across these steps.
 */
#include "velmora/service/state/StateManager.h"

#include <algorithm>
#include <stdexcept>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

// All but stateRepo_ is held by reference, so the database, the services and the lock must outlive
// this object. stateRepo_ is not bound to one kind, which lets a single commit take accounts,
// promoters and tokens together.
StateManager::StateManager(Database& db, AccountStateService& accounts, PromoterStateService& promoters,
                           TokenStateService& tokens, TokenBalanceStateService& tokenBalances, VelmoraLock& chainLock)
    : db_(db),
      accounts_(accounts),
      promoters_(promoters),
      tokens_(tokens),
      tokenBalances_(tokenBalances),
      stateRepo_(db),
      chainLock_(chainLock) {}

Decimal StateManager::walletBalanceByAddress(const std::string& address) const {
    return accounts_.balanceByAddress(address);
}

int64_t StateManager::nonceByAddress(const std::string& address) const { return accounts_.nonceByAddress(address); }

// Looks up by lower-cased key but answers under the spelling given: for "AB" and "ab" the result
// has two entries with the same nonce.
std::unordered_map<std::string, int64_t> StateManager::noncesByAddress(
    const std::vector<std::string>& addresses) const {
    ReadGuard guard(chainLock_);
    std::vector<std::string> keys;
    keys.reserve(addresses.size());
    // keys[i] belongs to addresses[i]; the last loop relies on this, so the keys must not be
    // sorted or thinned out here.
    for (const auto& address : addresses) keys.push_back(AccountStateService::key(address));
    std::unordered_map<std::string, std::shared_ptr<const AccountState>> byKey;
    for (const auto& row : accounts_.repo().findAllByAddressIn(keys)) {
        auto account = std::dynamic_pointer_cast<const AccountState>(row);
        if (!account) continue;
        // Two rows for one address leave no way to tell which nonce is right, so the call fails
        // instead of picking one.
        if (!byKey.emplace(account->getAddress(), account).second) {
            throw DatabaseException("query did not return a unique result");
        }
    }
    std::unordered_map<std::string, int64_t> out;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        auto found = byKey.find(keys[i]);
        out[addresses[i]] = found == byKey.end() ? 0 : found->second->getNonce();
    }
    return out;
}

void StateManager::readAhead(const std::vector<std::string>& accountAddresses,
                             const std::vector<std::string>& promoterKeys) {
    chainLock_.requireWriteHeld("State read-ahead");
    std::vector<std::string> keys;
    keys.reserve(accountAddresses.size());
    for (const auto& address : accountAddresses) keys.push_back(AccountStateService::key(address));
    // std::unique drops only neighbouring duplicates, hence the sort. Lower-casing came first, so
    // "AB" and "ab" shrink to one key; promoter keys are compared exactly and keep their case.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> promoters(promoterKeys);
    std::sort(promoters.begin(), promoters.end());
    promoters.erase(std::unique(promoters.begin(), promoters.end()), promoters.end());
    db_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
        accounts_.readAhead(StateKind::ACCOUNT, keys);
        promoters_.readAhead(StateKind::PROMOTER, promoters);
    });
}

void StateManager::applyNonce(const std::string& address, int64_t nonce) { accounts_.applyNonce(address, nonce); }

void StateManager::updateWalletBalanceByAddress(const std::string& address, const Decimal& amount) {
    accounts_.updateBalanceByAddress(address, amount);
}

std::vector<PromoterStateService::Ptr> StateManager::activePromoters() const { return promoters_.activePromoters(); }

std::vector<PromoterStateService::Ptr> StateManager::electionCandidates() const {
    return promoters_.electionCandidates();
}

Page<PromoterStateService::Ptr> StateManager::allPromoters(const AppPageRequest& pageRequest) const {
    return promoters_.allPromoterStates(pageRequest);
}

Page<PromoterStateService::Ptr> StateManager::findPromoters(const AppPageRequest& pageRequest) const {
    return promoters_.find(pageRequest);
}

PromoterStateService::Ptr StateManager::findPromoter(const std::string& key) const {
    return promoters_.findCurrent(key);
}

bool StateManager::isExistsPromoterByPublicKey(const std::string& key) const {
    return promoters_.isExistsByPublicKey(key);
}

bool StateManager::isValidatorWallet(const std::string& walletAddress) const {
    return promoters_.isValidatorWallet(walletAddress);
}

void StateManager::addPromoter(const std::string& key, const std::string& walletAddress, int64_t createDate) {
    promoters_.addPromoter(key, walletAddress, createDate);
}

void StateManager::exitPromoter(const std::string& key) { promoters_.exitPromoter(key); }

std::optional<bool> StateManager::recordEquivocation(const std::string& key, int64_t slot, int32_t stageId,
                                                     int32_t banThreshold) {
    return promoters_.recordSlash(key, slot, stageId, banThreshold);
}

std::vector<std::shared_ptr<const AccountState>> StateManager::allAccountStates() const { return accounts_.all(); }

std::vector<PromoterStateService::Ptr> StateManager::allPromoterStates() const { return promoters_.all(); }

std::vector<StateManager::StatePtr> StateManager::allTokenStates() const {
    return db_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
        std::vector<StatePtr> out;
        for (auto& t : tokens_.all()) out.push_back(t);
        for (auto& b : tokenBalances_.all()) out.push_back(b);
        return out;
    });
}

// Nothing is lower-cased here, unlike in the account lookups, because promoter keys, which are
// case-sensitive, are looked up through it too. An account must be asked for by its lower-cased
// address.
StateManager::StatePtr StateManager::getByAddress(const std::string& address) const {
    ReadGuard guard(chainLock_);
    auto found = stateRepo_.findOneByAddress(address);
    if (!found) throw NotFoundException(NotFoundException::stateMessage(address));
    return found;
}

// Recomputes the double SHA-256 over the state's bytes, so a field changed without renewing the
// hash gives false. It compares the state with itself only, not with the stored row.
bool StateManager::verify(const State& state) { return state.getHash() == HashUtils::doubleSha256Hex(state.bytes()); }

void StateManager::commit(const std::vector<StatePtr>& states) {
    std::vector<std::shared_ptr<State>> rows;
    rows.reserve(states.size());
    for (const auto& s : states) {
        if (!s) throw std::invalid_argument("state must not be null");
        // The clone keeps the caller's shared states unchanged while ids are set. Id 0 makes each
        // row a fresh insert, as its old row is deleted below.
        auto row = s->clone();
        row->setId(0);
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a->getAddress() < b->getAddress(); });
    std::vector<std::string> addresses;
    addresses.reserve(rows.size());
    for (const auto& row : rows) {
        // Sorting has put equal addresses side by side, so comparing with the last one is enough:
        // b, a, b becomes a, b, b and the third entry throws, before anything is deleted.
        if (!addresses.empty() && addresses.back() == row->getAddress()) {
            throw std::invalid_argument("two states of address " + row->getAddress() + " in one commit");
        }
        addresses.push_back(row->getAddress());
    }
    // An empty list ends here, without asking for the lock or opening a transaction.
    if (rows.empty()) return;
    chainLock_.requireWriteHeld("State commit");
    // Delete and insert share one transaction, so a failed insert does not leave the addresses
    // without rows. The delete must come first, as it goes by address and would remove the new
    // rows too. A changed promoter thereby gets a new row id, which can move it among promoters
    // with the same createDate.
    db_.inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        stateRepo_.deleteAllByAddressIn(addresses);
        stateRepo_.saveAll(rows);
    });
}

void StateManager::commit(const std::vector<std::shared_ptr<State>>& states) {
    commit(std::vector<StatePtr>(states.begin(), states.end()));
}

// Works on the caller's own object and deletes nothing first, unlike the list form, so the caller
// must make sure that the id names the row to be replaced.
void StateManager::commit(State& state) {
    chainLock_.requireWriteHeld("State commit");
    stateRepo_.save(state);
}

// Removes stored rows only; nothing here empties the working set.
void StateManager::deleteAll() {
    chainLock_.requireWriteHeld("State reset");
    stateRepo_.deleteAll();
}

}  // namespace velmora
