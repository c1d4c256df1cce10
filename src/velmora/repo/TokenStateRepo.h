/*
 * Narrows the state repository to token states.
 */
#pragma once

#include "velmora/repo/StateRepo.h"

namespace velmora {

class TokenStateRepo : public StateRepo {
public:
    explicit TokenStateRepo(Database& db) : StateRepo(db, StateKind::TOKEN) {}
    std::shared_ptr<TokenState> findOneByTokenId(const std::string& tokenId) const;
    // This overload would hide the base's findAll without arguments, hence the using declaration
    // below.
    Page<std::shared_ptr<TokenState>> findAll(const AppPageRequest& request) const;
    using StateRepo::findAll;
};

}  // namespace velmora
