/*
 * Narrows the general state queries to promoters: the base class selects by StateKind::PROMOTER,
 * and the results are handed out as PromoterState.
 */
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

// The first `false` completes "s.banned = " and the second the condition added behind it. The row
// id settles equal creation dates, so the limit cuts at a repeatable place.
std::vector<std::shared_ptr<PromoterState>> PromoterStateRepo::findInGoodStanding(int64_t limit) const {
    return typed<PromoterState>(select(
        StateKind::PROMOTER, "s.banned = ", [](Query& q) { q.boolean(false).sql(" and s.exited = ").boolean(false); },
        " order by s.create_date asc, s.id asc", limit));
}

}  // namespace velmora
