/*
 * Copies a token's definition and supply out of its state and writes them as JSON; the values are
 * passed on as given, without checks.
 */
#include "velmora/api/view/TokenResponse.h"

#include <utility>

#include "velmora/entity/state/TokenState.h"
#include "velmora/util/DecimalJson.h"

namespace velmora {

TokenResponse::TokenResponse(std::string tokenId, std::string symbol, std::string name, int32_t decimals, BigInt cap,
                             BigInt totalSupply, std::string issuer)
    : tokenId_(std::move(tokenId)),
      symbol_(std::move(symbol)),
      name_(std::move(name)),
      decimals_(decimals),
      cap_(std::move(cap)),
      totalSupply_(std::move(totalSupply)),
      issuer_(std::move(issuer)) {}

TokenResponse::TokenResponse(const TokenState& state)
    : TokenResponse(state.getTokenId(), state.getSymbol(), state.getName(), state.getDecimals(), state.getCap(),
                    state.getTotalSupply(), state.getIssuer()) {}

// Cap and supply are written as stored, next to the decimals a reader needs to scale them: a cap
// of 1000 with 2 decimals appears as 1000 and 2, not as 10.00.
Json TokenResponse::toJson() const {
    return Json::object({{"tokenId", Json::string(tokenId_)},
                         {"symbol", Json::string(symbol_)},
                         {"name", Json::string(name_)},
                         {"decimals", Json::number(decimals_)},
                         {"cap", DecimalJson::number(cap_)},
                         {"totalSupply", DecimalJson::number(totalSupply_)},
                         {"issuer", Json::string(issuer_)}});
}

}  // namespace velmora
