#pragma once

#include <string>
#include <string_view>

#include "velmora/entity/state/State.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// One holder's balance of one token, keyed "tokbal:" + tokenId + ":" + holder. Preimage: the address and
// the balance as a decimal text, each length-prefixed.
class TokenBalanceState : public State {
public:
    TokenBalanceState() = default;
    // Derives the address and computes the hash.
    TokenBalanceState(std::string tokenId, std::string holder, BigInt balance);
    // Derives the address and keeps the given hash unchecked.
    TokenBalanceState(std::string tokenId, std::string holder, BigInt balance, std::string hash);

    StateKind kind() const override { return StateKind::TOKEN_BALANCE; }
    Bytes bytes() const override;
    std::shared_ptr<State> clone() const override { return std::make_shared<TokenBalanceState>(*this); }

    const std::string& getTokenId() const { return tokenId_; }
    void setTokenId(std::string v) { tokenId_ = std::move(v); }
    const std::string& getHolder() const { return holder_; }
    void setHolder(std::string v) { holder_ = std::move(v); }
    const BigInt& getBalance() const { return balance_; }
    void setBalance(BigInt v) { balance_ = std::move(v); }

    static std::string key(std::string_view tokenId, std::string_view holder);
    static Bytes preimage(std::string_view address, const BigInt& balance);
    static std::string hashOf(std::string_view address, const BigInt& balance);

private:
    std::string tokenId_;
    std::string holder_;
    BigInt balance_;
};

}  // namespace velmora
