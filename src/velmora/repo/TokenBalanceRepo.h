/*
 * Narrows the state repository to token balances and adds lookups by token id and holder.
 */
#pragma once

#include "velmora/repo/StateRepo.h"

namespace velmora {

class TokenBalanceRepo : public StateRepo {
public:
    // Fixing the kind here limits the inherited methods to it; the lookups in the source file name
    // the same kind again, and both must agree.
    explicit TokenBalanceRepo(Database& db) : StateRepo(db, StateKind::TOKEN_BALANCE) {}
    std::shared_ptr<TokenBalanceState> findOneByTokenIdAndHolder(const std::string& tokenId,
                                                                 const std::string& holder) const;
    Page<std::shared_ptr<TokenBalanceState>> findAllByTokenId(const std::string& tokenId,
                                                              const AppPageRequest& request) const;
    Page<std::shared_ptr<TokenBalanceState>> findAllByHolder(const std::string& holder,
                                                             const AppPageRequest& request) const;
};

}  // namespace velmora
