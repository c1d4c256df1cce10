/*
 * Registers three read-only supply routes under one tag: a JSON report and two plain-text figures.
 * The report handler returns the whole report through the usual JSON result, while plainFigure()
 * wraps a callback that yields one number and writes the HTTP response itself. The service is
 * captured by reference, so it must outlive the router that holds these handlers.
 */
#include "velmora/api/rest/SupplyEndpoints.h"

#include <string>
#include <utility>

#include "velmora/api/domain/explorer/SupplyResponse.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/server/CrossOrigin.h"
#include "velmora/service/SupplyService.h"
#include "velmora/util/Constants.h"

namespace velmora {

namespace {

constexpr const char* TAG = "Supply";
constexpr const char* TEXT = "text/plain";

RestEndpoint get(std::string path, std::string summary, std::function<RestResult(const RestCall&)> handler) {
    return RestEndpoint::of("GET", std::move(path), TAG, std::move(summary), std::move(handler));
}

// One bare number; a client that rules text/plain out is refused before anything is read.
RestEndpoint plainFigure(std::string path, std::string summary, std::function<Decimal()> figure) {
    // The callback is moved into the handler and runs after the Accept check, so a refused request
    // costs no supply report.
    RestEndpoint e = get(std::move(path), std::move(summary), [figure = std::move(figure)](const RestCall& call) {
        RestResult result;
        HttpResponse response;
        if (!CrossOrigin::accepts(call.request.header("Accept"), TEXT)) {
            response.status = 406;
            // Filling raw hands back a finished response instead of a JSON result; the 406 leaves
            // with no body set.
            result.raw = std::move(response);
            return result;
        }
        response.status = 200;
        response.set("Content-Type", TEXT);
        response.body = SupplyResponse::plain(figure());
        result.raw = std::move(response);
        return result;
    });
    e.produces = TEXT;
    e.jsonOnly = false;
    return e;
}

}  // namespace

void SupplyEndpoints::addTo(RestRouter& router, const SupplyService& supply) {
    router.addTag({TAG, "Total and circulating supply"});
    router.add(get("/api/v1/supply",
                   "Total and circulating supply with the non-circulating accounts (treasury, project-held) and "
                   "their current balances",
                   [&supply](const RestCall&) { return RestResult::ok(supply.report().toJson()); }));
    router.add(plainFigure("/api/v1/supply/total",
                           "Total supply as one plain number (fixed: nothing is minted or destroyed)",
                           [] { return Constants::getMAX_SUPPLY(); }));
    // Calls report() on each request and takes one field of it, so this number has the same source
    // as the JSON route.
    router.add(plainFigure(
        "/api/v1/supply/circulating",
        "Circulating supply as one plain number: total minus everything held by the protocol or the project",
        [&supply] { return supply.report().circulating; }));
}

}  // namespace velmora
