#include "velmora/repo/PromoterStateRepo.h"

#include "velmora/entity/state/PromoterState.h"

namespace velmora {

std::vector<std::shared_ptr<PromoterState>> PromoterStateRepo::findAllByWalletAddress(
    const std::string& walletAddress) const {
    return typed<PromoterState>(
        select(StateKind::PROMOTER, "s.wallet_address = ", [&](Query& q) { q.str(walletAddress); }));
}

Page<std::shared_ptr<PromoterState>> PromoterStateRepo::findAll(const AppPageRequest& request) const {
    return typedPage<PromoterState>(page(StateKind::PROMOTER, "", nullptr, request));
}

}  // namespace velmora
