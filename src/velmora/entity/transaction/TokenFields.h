/*
 * Carries one token operation on top of a confirmed or pending transaction base. The operation
 * code and its arguments sit in one flat set of fields, whatever the operation. appendPayload()
 * passes them to writePayload(), which leaves the encoding to TokenPayload, so a change of byte
 * layout belongs there and not here. No check of the values against the operation is made in this
 * class.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/util/BigInt.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/TokenPayload.h"

namespace velmora {

// Payload: the token payload of its eight operation fields. Shared by the confirmed kind and its pending twin, which
// hash alike.
template <class Base>
class TokenFields : public Base {
public:
    int8_t getOp() const { return op_; }
    void setOp(int8_t v) { op_ = v; }
    const std::string& getTokenId() const { return tokenId_; }
    void setTokenId(std::string v) { tokenId_ = std::move(v); }
    const std::string& getSymbol() const { return symbol_; }
    void setSymbol(std::string v) { symbol_ = std::move(v); }
    const std::string& getName() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    int32_t getDecimals() const { return decimals_; }
    void setDecimals(int32_t v) { decimals_ = v; }
    // Optional, so a missing cap can be told from a cap of zero; amount and recipient likewise
    // keep absent apart from zero or empty.
    const std::optional<BigInt>& getCap() const { return cap_; }
    void setCap(std::optional<BigInt> v) { cap_ = std::move(v); }
    const std::optional<BigInt>& getAmount() const { return amount_; }
    void setAmount(std::optional<BigInt> v) { amount_ = std::move(v); }
    const std::optional<std::string>& getRecipient() const { return recipient_; }
    void setRecipient(std::optional<std::string> v) { recipient_ = std::move(v); }

    // Satisfies the pure virtual of SignedTransaction when Base derives from it; bytes() and
    // payload() both reach the token fields through this call.
    void appendPayload(Bytes& out) const override {
        writePayload(out, op_, tokenId_, symbol_, name_, decimals_, cap_, amount_, recipient_);
    }
    // Static, so a payload can be built from separate values and given to
    // SignedTransaction::preimage() without creating a transaction. The optionals are passed on
    // unopened, leaving the treatment of absent values to TokenPayload.
    static void writePayload(Bytes& out, int8_t op, std::string_view tokenId, std::string_view symbol,
                             std::string_view name, int32_t decimals, const std::optional<BigInt>& cap,
                             const std::optional<BigInt>& amount, const std::optional<std::string>& recipient) {
        TokenPayload::appendTo(out, op, tokenId, symbol, name, decimals, cap, amount, recipient);
    }

protected:
    TokenFields() = default;
    // Takes the eight operation values first, then whatever Base's constructor needs; with no
    // further arguments, Base is default-constructed.
    template <class... BaseArgs>
    explicit TokenFields(int8_t op, std::string tokenId, std::string symbol, std::string name, int32_t decimals,
                         std::optional<BigInt> cap, std::optional<BigInt> amount, std::optional<std::string> recipient,
                         BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...),
          op_(op),
          tokenId_(std::move(tokenId)),
          symbol_(std::move(symbol)),
          name_(std::move(name)),
          decimals_(decimals),
          cap_(std::move(cap)),
          amount_(std::move(amount)),
          recipient_(std::move(recipient)) {}

private:
    int8_t op_ = 0;
    std::string tokenId_;
    std::string symbol_;
    std::string name_;
    int32_t decimals_ = 0;
    std::optional<BigInt> cap_;
    std::optional<BigInt> amount_;
    std::optional<std::string> recipient_;
};

}  // namespace velmora
