/*
 * Answers which promoters are registered, active or electable, and records additions, exits and
 * offences. The list queries and isValidatorWallet read stored rows only, while findCurrent looks
 * into the working set first. A change made during an execution is therefore visible to
 * findCurrent at once, but to the lists only after it has been stored. Exits and offences follow
 * one path: findCurrent, copy, edit the copy, update the pool.
 */
#include "velmora/service/state/PromoterStateService.h"

#include <stdexcept>

#include "velmora/util/SlashLedger.h"

namespace velmora {

namespace {

// Maps a requested sort name, in any letter case, to a field name. Several spellings share one
// field, so "timestamp" and "CREATE_DATE" both give "createDate"; an unknown name gives nothing
// and so never reaches the query.
std::optional<std::string> promoterField(const std::string& name) {
    const std::string lower = PromoterStateService::lowerCase(name);
    if (lower == "createdate" || lower == "create_date" || lower == "timestamp") return "createDate";
    if (lower == "id") return "id";
    if (lower == "address") return "address";
    if (lower == "walletaddress" || lower == "wallet_address") return "walletAddress";
    return std::nullopt;
}

// Adds const to the element type only: the entries still point to the same objects, and the total
// is carried over.
template <class T>
Page<std::shared_ptr<const T>> constPage(Page<std::shared_ptr<T>> in) {
    Page<std::shared_ptr<const T>> out;
    out.total = in.total;
    out.content.assign(in.content.begin(), in.content.end());
    return out;
}

}  // namespace

std::vector<PromoterStateService::Ptr> PromoterStateService::topByRegistration(int32_t limit) const {
    if (limit < 1) throw std::invalid_argument("Page size must not be less than one");
    // The id settles equal createDate values; without it, which of two such promoters falls inside
    // the limit would be left open.
    auto page = repo_.findAll(AppPageRequest(0, limit, {"createDate", "id"}, SortDirection::ASC));
    return std::vector<Ptr>(page.content.begin(), page.content.end());
}

std::vector<PromoterStateService::Ptr> PromoterStateService::inGoodStanding(int32_t limit) const {
    std::vector<Ptr> out;
    // Filtering after the cut can return fewer than `limit`: with a limit of 3 and the second
    // promoter banned, two come back and the fourth does not move up.
    for (auto& p : topByRegistration(limit)) {
        if (!p->getBanned() && !p->getExited()) out.push_back(p);
    }
    return out;
}

std::vector<PromoterStateService::Ptr> PromoterStateService::activePromoters() const {
    return inGoodStanding(consensus_.getPromotersCount());
}

std::vector<PromoterStateService::Ptr> PromoterStateService::electionCandidates() const {
    const int32_t limit = consensus_.getProducerCandidatePoolSize();
    // Repeated here because this path does not pass through topByRegistration and its check.
    if (limit < 1) throw std::invalid_argument("Page size must not be less than one");
    auto rows = repo_.findInGoodStanding(limit);
    return std::vector<Ptr>(rows.begin(), rows.end());
}

AppPageRequest PromoterStateService::sanitizeSort(const AppPageRequest& pageRequest) {
    std::vector<std::string> names;
    for (const auto& name : pageRequest.getSortBy()) {
        if (auto field = promoterField(name)) names.push_back(*field);
    }
    AppPageRequest out = pageRequest;
    // The requested direction is replaced only in this fallback. Sorting by "wallet_address" and
    // "foo" ascending becomes "walletAddress" ascending, while "foo" alone becomes "createDate"
    // descending. Page number and size stay as requested.
    if (names.empty()) {
        out.setSortBy({"createDate"});
        out.setSortDirection(SortDirection::DESC);
    } else {
        out.setSortBy(std::move(names));
    }
    return out;
}

Page<PromoterStateService::Ptr> PromoterStateService::allPromoterStates(const AppPageRequest& pageRequest) const {
    return constPage(repo_.findAll(sanitizeSort(pageRequest)));
}

Page<PromoterStateService::Ptr> PromoterStateService::find(const AppPageRequest& pageRequest) const {
    return allPromoterStates(pageRequest);
}

bool PromoterStateService::isValidatorWallet(const std::string& walletAddress) const {
    // Several promoters may share a wallet, so one banned or exited entry does not settle the
    // answer and the search goes on.
    for (auto& p : repo_.findAllByWalletAddress(walletAddress)) {
        if (!p->getBanned() && !p->getExited()) return true;
    }
    return false;
}

PromoterStateService::Ptr PromoterStateService::findCurrent(const std::string& key) const {
    return db_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) -> Ptr {
        if (auto pooledState = pooled(key)) return pooledState;
        return stored(StateKind::PROMOTER, key);
    });
}

bool PromoterStateService::isExistsByPublicKey(const std::string& key) const { return findCurrent(key) != nullptr; }

PromoterStateService::Ptr PromoterStateService::addPromoter(const std::string& key, const std::string& walletAddress,
                                                            int64_t createDate) {
    auto state = std::make_shared<PromoterState>(key, walletAddress, createDate);
    statePool_.update(state);
    return state;
}

PromoterStateService::Ptr PromoterStateService::exitPromoter(const std::string& key) {
    auto current = findCurrent(key);
    if (!current) return nullptr;
    auto changed = copyOf(*current);
    // The promoter is kept and only marked; the good-standing filters are what take it out of the
    // active and candidate lists once this is stored.
    changed->setExited(true);
    statePool_.update(changed);
    return changed;
}

// Tells three outcomes apart: nothing means no change was made, false means the offence was
// recorded without a ban, and true means this offence brought the ban.
std::optional<bool> PromoterStateService::recordSlash(const std::string& key, int64_t slot, int32_t stageId,
                                                      int32_t banThreshold) {
    auto current = findCurrent(key);
    if (!current || current->getBanned()) return std::nullopt;
    auto update = SlashLedger::record(current->getSlashedOffenses(), slot, stageId, banThreshold);
    if (!update) return std::nullopt;
    auto changed = copyOf(*current);
    changed->setSlashedOffenses(update->ledger);
    // Cannot lift an earlier ban, since a banned promoter has already returned above.
    changed->setBanned(update->banned);
    statePool_.update(changed);
    return update->banned;
}

}  // namespace velmora
