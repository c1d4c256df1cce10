/*
 * Finds token balances by token, by holder or by both, through the select and page helpers of the
 * base class. Each condition ends in "= " and the callback appends the value, so the two must be
 * changed together. The unchecked casts to TokenBalanceState hold because only that kind is asked
 * for.
 */
#include "velmora/repo/TokenBalanceRepo.h"

#include "velmora/entity/state/TokenBalanceState.h"

namespace velmora {

std::shared_ptr<TokenBalanceState> TokenBalanceRepo::findOneByTokenIdAndHolder(const std::string& tokenId,
                                                                               const std::string& holder) const {
    // Two rows are enough for unique to tell a single match from several.
    return std::static_pointer_cast<TokenBalanceState>(unique(select(
        StateKind::TOKEN_BALANCE,
        "s.token_id = ", [&](Query& q) { q.str(tokenId).sql(" and s.holder = ").str(holder); }, "", 2)));
}

Page<std::shared_ptr<TokenBalanceState>> TokenBalanceRepo::findAllByTokenId(const std::string& tokenId,
                                                                            const AppPageRequest& request) const {
    return typedPage<TokenBalanceState>(page(
        StateKind::TOKEN_BALANCE, "s.token_id = ", [&](Query& q) { q.str(tokenId); }, request));
}

Page<std::shared_ptr<TokenBalanceState>> TokenBalanceRepo::findAllByHolder(const std::string& holder,
                                                                           const AppPageRequest& request) const {
    return typedPage<TokenBalanceState>(page(
        StateKind::TOKEN_BALANCE, "s.holder = ", [&](Query& q) { q.str(holder); }, request));
}

}  // namespace velmora
