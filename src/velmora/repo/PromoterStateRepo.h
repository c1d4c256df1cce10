#pragma once

#include "velmora/repo/StateRepo.h"

namespace velmora {

class PromoterStateRepo : public StateRepo {
public:
    explicit PromoterStateRepo(Database& db) : StateRepo(db, StateKind::PROMOTER) {}
    std::vector<std::shared_ptr<PromoterState>> findAllByWalletAddress(const std::string& walletAddress) const;
    Page<std::shared_ptr<PromoterState>> findAll(const AppPageRequest& request) const;
    using StateRepo::findAll;
};

}  // namespace velmora
