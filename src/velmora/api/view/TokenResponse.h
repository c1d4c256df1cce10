#pragma once

#include <cstdint>
#include <string>

#include "velmora/util/BigInt.h"
#include "velmora/util/Json.h"

namespace velmora {

class TokenState;

// A token definition with its supply, copied from its committed state. Amounts are base units.
class TokenResponse {
public:
    TokenResponse(std::string tokenId, std::string symbol, std::string name, int32_t decimals, BigInt cap,
                  BigInt totalSupply, std::string issuer);
    explicit TokenResponse(const TokenState& state);

    const std::string& getTokenId() const { return tokenId_; }
    const std::string& getSymbol() const { return symbol_; }
    const std::string& getName() const { return name_; }
    int32_t getDecimals() const { return decimals_; }
    const BigInt& getCap() const { return cap_; }
    const BigInt& getTotalSupply() const { return totalSupply_; }
    const std::string& getIssuer() const { return issuer_; }

    // {"tokenId", "symbol", "name", "decimals", "cap", "totalSupply", "issuer"} in this order; amounts as JSON
    // integers with every digit, never scaled by the decimals.
    Json toJson() const;

    bool operator==(const TokenResponse&) const = default;

private:
    std::string tokenId_;
    std::string symbol_;
    std::string name_;
    int32_t decimals_;
    BigInt cap_;
    BigInt totalSupply_;
    std::string issuer_;
};

}  // namespace velmora
