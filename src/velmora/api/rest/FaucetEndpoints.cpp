/*
 * Offers the faucet over REST: a GET that reports its terms and a POST that requests one transfer.
 * A POST passes through body parsing, the address check and the choice of client address before
 * the faucet service is called, so a request without an address never reaches the service. Both
 * routes are registered whether or not the faucet is enabled, and its state is asked for on each
 * GET.
 */
#include "velmora/api/rest/FaucetEndpoints.h"

#include <stdexcept>
#include <string>

#include "velmora/api/ClientAddress.h"
#include "velmora/api/domain/RequestJson.h"
#include "velmora/api/rest/RestBody.h"
#include "velmora/api/rest/RestErrors.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/exception/FaucetCooldownException.h"
#include "velmora/property/FaucetProperties.h"
#include "velmora/service/FaucetService.h"
#include "velmora/util/DecimalJson.h"

namespace velmora {

namespace {

constexpr const char* TAG = "Faucet";
constexpr const char* PATH = "/api/v1/faucet";

struct FaucetRequest {
    // Optional, so that a body without an address can still be parsed and then be refused with the
    // message for a required address.
    std::optional<std::string> address;

    static FaucetRequest fromJson(const Json& body) {
        RequestJson::requireObject(body, "FaucetRequest");
        return {RequestJson::text(body, "address")};
    }
};

// True for a missing text, an empty one and one made only of whitespace: find_first_not_of returns
// npos for both "" and " \t". The text itself is not trimmed, so an address with surrounding
// spaces passes this check and goes on unchanged.
bool blank(const std::optional<std::string>& text) {
    return !text || text->find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

Json infoJson(const FaucetService& faucet, const FaucetProperties& properties) {
    const bool enabled = faucet.enabled();
    // Without an address the key stays in the answer with a null value, so clients see the same
    // four keys either way.
    const auto address = faucet.address();
    return Json::object({{"enabled", Json::boolean(enabled)},
                         {"address", address ? Json::string(*address) : Json::null()},
                         {"amount", DecimalJson::number(properties.getAmount())},
                         {"cooldownHours", Json::number(properties.getCooldownHours())}});
}

RestResult drip(FaucetService& faucet, bool trustProxy, const RestCall& call) {
    const auto body = RestBody::read<FaucetRequest>(call);
    if (blank(body.address)) throw std::invalid_argument(FaucetEndpoints::ADDRESS_REQUIRED);
    // The client address goes to the faucet along with the coin address, because the cooldown
    // counts per IP too. With the wrong trustProxy setting, clients behind one proxy could share a
    // single cooldown.
    const std::string clientIp =
        ClientAddress::of(trustProxy, call.request.header("X-Forwarded-For"), call.request.remoteAddress);
    try {
        const FaucetDripResult result = faucet.drip(*body.address, clientIp);
        return RestResult::created(Json::object({{"hash", Json::string(result.hash)},
                                                 {"address", Json::string(result.address)},
                                                 {"amount", DecimalJson::number(result.amount)}}));
    } catch (const FaucetCooldownException& e) {
        // Only the cooldown is caught, because its answer needs a header computed from the
        // exception; other exceptions leave the handler.
        RestResult refused{429,
                           RestErrors::exceptionResponse(429, std::string(e.what()), FaucetEndpoints::COOLDOWN_TYPE),
                           std::nullopt,
                           {}};
        // Retry-After takes whole seconds, so a remaining wait of 90 seconds is sent as "90".
        refused.headers.emplace_back("Retry-After", std::to_string(e.getRetryAfterSeconds()));
        return refused;
    }
}

}  // namespace

// The handlers keep references to faucet and properties, which must outlive the router's use of
// them, while trustProxy is copied and stays fixed after registration.
void FaucetEndpoints::addTo(RestRouter& router, FaucetService& faucet, const FaucetProperties& properties,
                            bool trustProxy) {
    router.addTag({TAG, "Testnet faucet \u2014 never available on mainnet"});

    RestEndpoint info;
    info.method = "GET";
    info.path = PATH;
    info.tag = TAG;
    info.summary = "Faucet status";
    info.description = "Whether this node runs a faucet, its address, amount per drip and cooldown";
    info.handler = [&faucet, &properties](const RestCall&) { return RestResult::ok(infoJson(faucet, properties)); };
    router.add(std::move(info));

    RestEndpoint post;
    post.method = "POST";
    post.path = PATH;
    post.tag = TAG;
    post.summary = "Request test coins";
    post.description =
        "Sends the configured amount to the address; one drip per address and per IP per cooldown window";
    post.requestBody = "FaucetRequest";
    post.answers = {{201, "Transfer submitted (hash)", "FaucetDripResult"},
                    {404, "No faucet on this node (mainnet, or not configured)", ""},
                    {429, "Cooldown \u2014 see Retry-After", ""}};
    post.handler = [&faucet, trustProxy](const RestCall& call) { return drip(faucet, trustProxy, call); };
    router.add(std::move(post));
}

}  // namespace velmora
