/*
 * Declares the world-state record that holds a token's definition and current supply. A new token
 * goes through the constructor that computes the hash, while one whose hash is already known uses
 * the other. After a setter changes a hashed field, the caller has to obtain a new hash, from
 * hashOf() or from bytes(), and store it with setHash().
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/entity/state/State.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// A token definition, keyed "token:" + tokenId. Preimage: address, symbol, name (length-prefixed), decimals
// (signed 32-bit), cap and totalSupply as length-prefixed decimal texts, issuer (length-prefixed).
class TokenState : public State {
public:
    // Leaves the address empty as well; filling the fields by setters requires
    // setAddress(key(tokenId)) and setHash() too.
    TokenState() = default;
    // Derives the address and computes the hash.
    TokenState(std::string tokenId, std::string symbol, std::string name, int32_t decimals, BigInt cap,
               BigInt totalSupply, std::string issuer);
    // Derives the address and keeps the given hash unchecked.
    TokenState(std::string tokenId, std::string symbol, std::string name, int32_t decimals, BigInt cap,
               BigInt totalSupply, std::string issuer, std::string hash);

    StateKind kind() const override { return StateKind::TOKEN; }
    Bytes bytes() const override;
    // Uses the implicit copy constructor, so a newly added member is copied without a change here.
    std::shared_ptr<State> clone() const override { return std::make_shared<TokenState>(*this); }

    const std::string& getTokenId() const { return tokenId_; }
    // Does not touch the address, which is what bytes() writes; the id alone never reaches the
    // preimage.
    void setTokenId(std::string v) { tokenId_ = std::move(v); }
    const std::string& getSymbol() const { return symbol_; }
    void setSymbol(std::string v) { symbol_ = std::move(v); }
    const std::string& getName() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    int32_t getDecimals() const { return decimals_; }
    void setDecimals(int32_t v) { decimals_ = v; }
    const BigInt& getCap() const { return cap_; }
    void setCap(BigInt v) { cap_ = std::move(v); }
    const BigInt& getTotalSupply() const { return totalSupply_; }
    // The supply is hashed, so a change here leaves the stored hash describing the old supply
    // until setHash() is called.
    void setTotalSupply(BigInt v) { totalSupply_ = std::move(v); }
    const std::string& getIssuer() const { return issuer_; }
    void setIssuer(std::string v) { issuer_ = std::move(v); }

    static std::string key(std::string_view tokenId);
    // Static, so the bytes can be made from loose values without building a state; bytes() passes
    // its own fields through it.
    static Bytes preimage(std::string_view address, std::string_view symbol, std::string_view name, int32_t decimals,
                          const BigInt& cap, const BigInt& totalSupply, std::string_view issuer);
    static std::string hashOf(std::string_view address, std::string_view symbol, std::string_view name,
                              int32_t decimals, const BigInt& cap, const BigInt& totalSupply, std::string_view issuer);

private:
    std::string tokenId_;
    std::string symbol_;
    std::string name_;
    int32_t decimals_ = 0;
    BigInt cap_;
    BigInt totalSupply_;
    std::string issuer_;
};

}  // namespace velmora
