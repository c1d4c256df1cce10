#pragma once

#include <string>

#include "velmora/util/BigInt.h"
#include "velmora/util/Json.h"

namespace velmora {

class TokenBalanceState;

// One holder's balance of one token, copied from its committed state. The balance is in base units.
class TokenBalanceResponse {
public:
    TokenBalanceResponse(std::string tokenId, std::string holder, BigInt balance);
    explicit TokenBalanceResponse(const TokenBalanceState& state);

    const std::string& getTokenId() const { return tokenId_; }
    const std::string& getHolder() const { return holder_; }
    const BigInt& getBalance() const { return balance_; }

    // {"tokenId", "holder", "balance"} in this order; the balance as a JSON integer with every digit.
    Json toJson() const;

    bool operator==(const TokenBalanceResponse&) const = default;

private:
    std::string tokenId_;
    std::string holder_;
    BigInt balance_;
};

}  // namespace velmora
