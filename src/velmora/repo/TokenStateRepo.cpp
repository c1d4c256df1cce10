/*
 * Looks up token states by token id, or pages through them all with an empty condition and no
 * callback. A limit of 2 lets unique notice a second match.
 */
#include "velmora/repo/TokenStateRepo.h"

#include "velmora/entity/state/TokenState.h"

namespace velmora {

std::shared_ptr<TokenState> TokenStateRepo::findOneByTokenId(const std::string& tokenId) const {
    return std::static_pointer_cast<TokenState>(unique(select(
        StateKind::TOKEN, "s.token_id = ", [&](Query& q) { q.str(tokenId); }, "", 2)));
}

Page<std::shared_ptr<TokenState>> TokenStateRepo::findAll(const AppPageRequest& request) const {
    return typedPage<TokenState>(page(StateKind::TOKEN, "", nullptr, request));
}

}  // namespace velmora
