#pragma once

#include <cstdint>
#include <string>

#include "velmora/model/message/StateMessage.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// A token definition (kind 0) or one holder's balance of a token (any other kind) in one message.
// After the address and hash comes the kind byte, then only that kind's fields: symbol, name, decimals,
// cap, totalSupply, issuer for a definition; balance for a holding. Reading sets the other kind's fields
// to their placeholders (empty texts and zeros).
class TokenStateMessage final : public StateMessage {
public:
    TokenStateMessage() = default;
    TokenStateMessage(std::string address, std::string hash, int8_t kind = 0, std::string symbol = "",
                      std::string name = "", int32_t decimals = 0, BigInt cap = 0, BigInt totalSupply = 0,
                      std::string issuer = "", BigInt balance = 0);

    int8_t getKind() const noexcept { return kind_; }
    void setKind(int8_t kind) noexcept { kind_ = kind; }
    const std::string& getSymbol() const noexcept { return symbol_; }
    void setSymbol(std::string value) { symbol_ = std::move(value); }
    const std::string& getName() const noexcept { return name_; }
    void setName(std::string value) { name_ = std::move(value); }
    int32_t getDecimals() const noexcept { return decimals_; }
    void setDecimals(int32_t decimals) noexcept { decimals_ = decimals; }
    const BigInt& getCap() const noexcept { return cap_; }
    void setCap(BigInt cap) { cap_ = std::move(cap); }
    const BigInt& getTotalSupply() const noexcept { return totalSupply_; }
    void setTotalSupply(BigInt totalSupply) { totalSupply_ = std::move(totalSupply); }
    const std::string& getIssuer() const noexcept { return issuer_; }
    void setIssuer(std::string value) { issuer_ = std::move(value); }
    const BigInt& getBalance() const noexcept { return balance_; }
    void setBalance(BigInt balance) { balance_ = std::move(balance); }

protected:
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const StateMessage& other) const override;
    // Only kind and balance, besides address and hash.
    std::size_t fieldsHash() const override;

private:
    int8_t kind_ = 0;
    std::string symbol_;
    std::string name_;
    int32_t decimals_ = 0;
    BigInt cap_ = 0;
    BigInt totalSupply_ = 0;
    std::string issuer_;
    BigInt balance_ = 0;
};

}  // namespace velmora
