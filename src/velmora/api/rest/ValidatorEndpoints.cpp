/*
 * Registers three GET listings of block producers and turns stored states into paged JSON answers.
 * Every handler binds the query to a page request first. Two listings take their page from the
 * state manager and pass it through answerOf, which orders it and maps each state to a view. The
 * active listing starts from the keys in the latest epoch genesis block instead and cuts the page
 * itself. The handlers keep references to the services given to addTo, so those must outlive the
 * router's use of them.
 */
#include "velmora/api/rest/ValidatorEndpoints.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/api/rest/RestPage.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/view/PromoterResponse.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"

namespace velmora {

namespace {

using PromoterPtr = std::shared_ptr<const PromoterState>;

constexpr const char* PATH = "/api/v1/validators";
constexpr const char* TAG = "Validators Management";
constexpr const char* PAGE_DOC = "Pagination and sorting parameters";

// The status needs the latest epoch genesis block, read anew for every promoter: a commit may land meanwhile.
struct PromoterViews {
    const BlockManager& blocks;
    const MainBlockRepo& mainBlocks;
    int32_t epochHeight;

    Json of(const PromoterState& state) const {
        const auto latest = blocks.lastGenesisBlock();
        const auto produced = mainBlocks.findFirstByPublicKeyOrderByHeightDesc(state.getAddress());
        // `latest` is dereferenced, so a genesis block must exist before a status can be derived.
        // `produced` goes in as a pointer, and the local holds the block until the JSON is built.
        return PromoterResponse::of(state, *latest, produced.get(), epochHeight).toJson();
    }
};

// Oldest registration first within the page; stable, so equal times keep the store's order.
std::vector<PromoterPtr> byRegistration(std::vector<PromoterPtr> states) {
    std::stable_sort(states.begin(), states.end(), [](const PromoterPtr& a, const PromoterPtr& b) {
        // The comparison must stay strict: with <=, two equal times would each come before the
        // other, which std::stable_sort does not allow.
        return a->getCreateDate() < b->getCreateDate();
    });
    return states;
}

AppPageResponse answerOf(const Page<PromoterPtr>& found, const AppPageRequest& request,
                         const std::function<Json(const PromoterState&)>& view) {
    // Sorting happens after the store has cut the page, so it moves no entry to another page.
    // `total` is passed on as the store gave it.
    Page<PromoterPtr> ordered{byRegistration(found.content), found.total};
    return AppPageResponse::of<PromoterPtr>(ordered, request,
                                            [&view](const PromoterPtr& state) { return view(*state); });
}

// The requested page of the producer set in the list's order. Every producer's state must exist (a missing one
// fails the whole request), but only the page's views are built: each reads the latest epoch genesis block, and
// views outside the page would be thrown away.
AppPageResponse activeAnswer(const StateManager& states, const PromoterViews& views, const AppPageRequest& request) {
    // The keys are held by value because the block pointer is a temporary, gone after this
    // statement. They fix the members and the order of the answer, even though views.of reads the
    // latest block again.
    const std::vector<std::string> keys = views.blocks.lastGenesisBlock()->getActivePromoters();
    std::vector<std::shared_ptr<const PromoterState>> found;
    found.reserve(keys.size());
    for (const std::string& key : keys) {
        // The cast gives null both for an absent state and for a state of another type, so either
        // one ends the request with NotFoundException.
        auto state = std::dynamic_pointer_cast<const PromoterState>(states.getByAddress(key));
        if (!state) throw NotFoundException(NotFoundException::stateMessage(key));
        found.push_back(std::move(state));
    }
    AppPageResponse answer;
    answer.total = static_cast<int64_t>(found.size());
    // An offset past the end is pulled back to the total, which gives an empty list and not an
    // error. With 5 producers and offset 10, offset and end both become 5.
    const int64_t offset = std::min(request.getOffset(), answer.total);
    // The page size is cut to what remains before it is added, so the sum cannot pass the total or
    // overflow. With 5 producers, offset 4 and page size 2, end is 4 + min(2, 1) = 5 and one view
    // is built.
    const int64_t end = offset + std::min<int64_t>(request.getPageSize(), answer.total - offset);
    for (int64_t i = offset; i < end; ++i) answer.list.push_back(views.of(*found[static_cast<size_t>(i)]));
    answer.page = request.getPageNumber();
    answer.pageSize = request.getPageSize();
    answer.totalPages = AppPageResponse::pagesFor(answer.total, request.getPageSize());
    return answer;
}

RestEndpoint get(std::string path, std::string summary, std::string description, std::string answer,
                 std::function<RestResult(const RestCall&)> handler) {
    RestEndpoint e = RestEndpoint::of("GET", std::move(path), TAG, std::move(summary), std::move(handler));
    e.description = std::move(description);
    // One documented answer is set for each listing; callers add what differs, such as the page
    // description, before moving the endpoint into the router.
    e.answers = {{200, std::move(answer), "AppPageResponse"}};
    return e;
}

}  // namespace

void ValidatorEndpoints::addTo(RestRouter& router, const StateManager& states, const BlockManager& blocks,
                               const MainBlockRepo& mainBlocks, const ConsensusProperties& consensus) {
    router.addTag({TAG, "Endpoints for managing blockchain validators accounts and addresses"});
    // Handlers capture this struct by value, since the local ends with addTo. The copies keep the
    // service references and the epoch height, which is read once here at registration.
    const PromoterViews views{blocks, mainBlocks, consensus.getEpochHeight()};

    auto all = get(PATH, "Retrieve paginated validator accounts", "Get a paginated list of validators",
                   "List of validators accounts", [&states, views](const RestCall& call) {
                       const AppPageRequest request = RestPageRequest::bind(call.query);
                       const auto view = [&views](const PromoterState& state) { return views.of(state); };
                       return RestResult::ok(answerOf(states.findPromoters(request), request, view).toJson());
                   });
    all.pageRequestDescription = PAGE_DOC;
    router.add(std::move(all));

    auto active = get(std::string(PATH) + "/active", "Retrieve paginated active validator accounts",
                      "Get a paginated list of validators", "List of active validators accounts",
                      [&states, views](const RestCall& call) {
                          const AppPageRequest request = RestPageRequest::bind(call.query);
                          return RestResult::ok(activeAnswer(states, views, request).toJson());
                      });
    active.pageRequestDescription = PAGE_DOC;
    router.add(std::move(active));

    // The page request is taken but not documented here.
    router.add(get(std::string(PATH) + "/view", "Retrieve paginated validators details",
                   "Get a paginated list of validators details", "List of active validators details",
                   [&states](const RestCall& call) {
                       const AppPageRequest request = RestPageRequest::bind(call.query);
                       // The short view needs nothing but the state, so no block is looked up for
                       // it.
                       const auto view = [](const PromoterState& state) {
                           return ViewPromoterResponse(state).toJson();
                       };
                       return RestResult::ok(answerOf(states.allPromoters(request), request, view).toJson());
                   }));
}

}  // namespace velmora
