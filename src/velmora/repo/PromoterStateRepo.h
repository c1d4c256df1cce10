#pragma once

#include "velmora/repo/StateRepo.h"

namespace velmora {

class PromoterStateRepo : public StateRepo {
public:
    explicit PromoterStateRepo(Database& db) : StateRepo(db, StateKind::PROMOTER) {}
    std::vector<std::shared_ptr<PromoterState>> findAllByWalletAddress(const std::string& walletAddress) const;
    Page<std::shared_ptr<PromoterState>> findAll(const AppPageRequest& request) const;
    // The first `limit` promoters neither banned nor exited, by createDate ascending, then row id ascending.
    std::vector<std::shared_ptr<PromoterState>> findInGoodStanding(int64_t limit) const;
    using StateRepo::findAll;
};

}  // namespace velmora
