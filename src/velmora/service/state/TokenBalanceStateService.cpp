/*
 * Reads and changes token holdings. credit and debit both start from current, which looks in the
 * working set, then the store, then falls back to a fresh zero, and they publish a changed copy
 * through statePool_.update. balanceOf, holders and byHolder ask the repository directly, so a
 * change that so far exists only in the working set does not show in them.
 */
#include "velmora/service/state/TokenBalanceStateService.h"

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/exception/ValidationException.h"

namespace velmora {

namespace {

// A page of mutable pointers does not convert to a page of const ones, so the pointers are
// converted one by one; the records themselves are shared, not copied.
Page<TokenBalanceStateService::Ptr> constPage(Page<std::shared_ptr<TokenBalanceState>> in) {
    Page<TokenBalanceStateService::Ptr> out;
    out.total = in.total;
    out.content.assign(in.content.begin(), in.content.end());
    return out;
}

}  // namespace

// Keeps only the page number and size; the caller's sort never reaches the repository.
AppPageRequest TokenBalanceStateService::safe(const AppPageRequest& pageRequest) {
    return AppPageRequest(pageRequest.getPage(), pageRequest.getSize(), {"id"}, SortDirection::DESC);
}

TokenBalanceStateService::Ptr TokenBalanceStateService::current(const std::string& tokenId,
                                                                const std::string& holder) const {
    // One lower-cased holder serves the key, the query and the zero state, so "0xAB" and "0xab"
    // meet in the same holding.
    const std::string lower = lowerCase(holder);
    const std::string address = TokenBalanceState::key(tokenId, lower);
    // The chain lock is taken before the transaction begins, the order VelmoraTxManager::add also
    // insists on.
    ReadGuard guard(this->chainLock_);
    return db_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) -> Ptr {
        // The working set must come first: after a credit in the same run the store may still hold
        // the old balance, and a second credit built on that would lose the first.
        if (auto pooledState = pooled(address)) return pooledState;
        if (auto stored = repo_.findOneByTokenIdAndHolder(tokenId, lower)) return stored;
        // Callers can therefore use the result without a null check.
        return std::make_shared<const TokenBalanceState>(tokenId, lower, BigInt(0));
    });
}

BigInt TokenBalanceStateService::balanceOf(const std::string& tokenId, const std::string& holder) const {
    auto stored = repo_.findOneByTokenIdAndHolder(tokenId, lowerCase(holder));
    return stored ? stored->getBalance() : BigInt(0);
}

Page<TokenBalanceStateService::Ptr> TokenBalanceStateService::holders(const std::string& tokenId,
                                                                      const AppPageRequest& pageRequest) const {
    return constPage(repo_.findAllByTokenId(tokenId, safe(pageRequest)));
}

Page<TokenBalanceStateService::Ptr> TokenBalanceStateService::byHolder(const std::string& holder,
                                                                       const AppPageRequest& pageRequest) const {
    return constPage(repo_.findAllByHolder(holder, safe(pageRequest)));
}

TokenBalanceStateService::Ptr TokenBalanceStateService::credit(const std::string& tokenId, const std::string& holder,
                                                               const BigInt& amount) {
    auto state = current(tokenId, holder);
    // The state found is const and may be shared with other readers, so the change goes into a
    // copy.
    auto changed = copyOf(*state);
    changed->setBalance(state->getBalance() + amount);
    statePool_.update(changed);
    return changed;
}

TokenBalanceStateService::Ptr TokenBalanceStateService::debit(const std::string& tokenId, const std::string& holder,
                                                              const BigInt& amount) {
    auto state = current(tokenId, holder);
    BigInt balance = state->getBalance() - amount;
    // Checked before anything is published: a balance of 5 less 7 gives -2 and throws with the
    // working set unchanged, while 5 less 5 passes and leaves a record with balance 0.
    if (balance < 0) {
        throw ValidationException("Insufficient token " + tokenId + " balance for " + holder + ": " +
                                  state->getBalance().str() + " < " + amount.str());
    }
    auto changed = copyOf(*state);
    changed->setBalance(std::move(balance));
    statePool_.update(changed);
    return changed;
}

}  // namespace velmora
