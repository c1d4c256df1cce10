/*
 * Copies a token balance out of its state and writes it as JSON, independent of the state from
 * then on.
 */
#include "velmora/api/view/TokenBalanceResponse.h"

#include <utility>

#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/util/DecimalJson.h"

namespace velmora {

TokenBalanceResponse::TokenBalanceResponse(std::string tokenId, std::string holder, BigInt balance)
    : tokenId_(std::move(tokenId)), holder_(std::move(holder)), balance_(std::move(balance)) {}

TokenBalanceResponse::TokenBalanceResponse(const TokenBalanceState& state)
    : TokenBalanceResponse(state.getTokenId(), state.getHolder(), state.getBalance()) {}

// The balance goes through DecimalJson because a BigInt can exceed what an int64_t holds, for
// example 2 to the power 64.
Json TokenBalanceResponse::toJson() const {
    return Json::object({{"tokenId", Json::string(tokenId_)},
                         {"holder", Json::string(holder_)},
                         {"balance", DecimalJson::number(balance_)}});
}

}  // namespace velmora
