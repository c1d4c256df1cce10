/*
 * Registers four GET routes for tokens: the token list, one token by id, the holders of a token
 * and the balances of an address. List handlers bind a page request from the query, ask a state
 * service for that page and map its rows to JSON views; the single read throws when the service
 * finds nothing. Both services are captured by reference and must outlive the router.
 */
#include "velmora/api/rest/TokenEndpoints.h"

#include <string>
#include <utility>

#include "velmora/api/rest/RestPage.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/view/TokenBalanceResponse.h"
#include "velmora/api/view/TokenResponse.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"

namespace velmora {

namespace {

constexpr const char* PATH = "/api/v1/tokens";
constexpr const char* TAG = "Tokens";

using BalancePtr = TokenBalanceStateService::Ptr;

RestEndpoint get(std::string path, std::string summary, std::function<RestResult(const RestCall&)> handler) {
    return RestEndpoint::of("GET", std::move(path), TAG, std::move(summary), std::move(handler));
}

// Describes a required path parameter. The name has to match both the placeholder in the route and
// the key the handler gives to call.path().
RestParam pathParam(std::string name) { return {std::move(name), "path", "string", true, "", ""}; }

// Shared by the two balance lists. The request must be the one the page was fetched with, because
// the envelope is built from both.
Json balancePage(const Page<BalancePtr>& found, const AppPageRequest& request) {
    return AppPageResponse::of<BalancePtr>(
               found, request, [](const BalancePtr& state) { return TokenBalanceResponse(*state).toJson(); })
        .toJson();
}

}  // namespace

void TokenEndpoints::addTo(RestRouter& router, const TokenStateService& tokens,
                           const TokenBalanceStateService& balances) {
    router.addTag({TAG, "Native token definitions, supply and holder balances"});

    router.add(get(PATH, "List all tokens (definitions + supply)", [&tokens](const RestCall& call) {
        const AppPageRequest request = RestPageRequest::bind(call.query);
        using Ptr = TokenStateService::Ptr;
        return RestResult::ok(AppPageResponse::of<Ptr>(tokens.page(request), request, [](const Ptr& state) {
                                  return TokenResponse(*state).toJson();
                              }).toJson());
    }));

    auto one =
        get(std::string(PATH) + "/{tokenId}", "Get one token definition + supply", [&tokens](const RestCall& call) {
            const std::string& tokenId = call.path("tokenId");
            const auto state = tokens.byTokenId(tokenId);
            // The state is dereferenced on the next line, so a missing token has to leave here;
            // the message names the id as the caller wrote it.
            if (!state) throw NotFoundException(NotFoundException::tokenMessage(tokenId));
            return RestResult::ok(TokenResponse(*state).toJson());
        });
    // Parameters are set before the endpoint is moved into the router; the local is moved-from
    // after that and later changes would not reach the route.
    one.parameters = {pathParam("tokenId")};
    router.add(std::move(one));

    auto holders = get(std::string(PATH) + "/{tokenId}/holders", "List a token's holders and their balances",
                       [&balances](const RestCall& call) {
                           const AppPageRequest request = RestPageRequest::bind(call.query);
                           // The token itself is not looked up first, so unlike the single read
                           // this handler raises no not-found error of its own for an unknown id.
                           return RestResult::ok(balancePage(balances.holders(call.path("tokenId"), request), request));
                       });
    holders.parameters = {pathParam("tokenId")};
    router.add(std::move(holders));

    // Holders are stored in lower case; any spelling of the address finds them.
    auto held = get(std::string(PATH) + "/balances/{address}", "List all token balances held by an address",
                    [&balances](const RestCall& call) {
                        const AppPageRequest request = RestPageRequest::bind(call.query);
                        // Lowering happens before the query because the stored key is lower case:
                        // "0xAB" is looked up as "0xab".
                        const std::string holder = TokenBalanceStateService::lowerCase(call.path("address"));
                        return RestResult::ok(balancePage(balances.byHolder(holder, request), request));
                    });
    held.parameters = {pathParam("address")};
    router.add(std::move(held));
}

}  // namespace velmora
