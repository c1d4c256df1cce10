/*
 * Holds the token part of a transaction on top of the header kept by the base class. An object is
 * filled by the long constructor, by the setters or by the inherited read, and is sent by the
 * inherited write. Those two calls run the protected overrides here once the header is done, so
 * outside code never calls the overrides directly. The setters store what they are given without
 * checking it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/model/message/TransactionMessage.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// A token operation: the header, then op, tokenId, symbol, name, decimals, cap and amount (integer texts,
// empty when absent) and recipient (empty when absent).
class TokenTransactionMessage final : public TransactionMessage {
public:
    // Leaves the base fee unset, so write throws until setFee or read supplies one.
    TokenTransactionMessage() = default;
    // The six header values are mandatory; a call with just those gives op 0, empty texts, zero
    // decimals and absent cap, amount and recipient.
    TokenTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                            std::string signature, std::string publicKey, int8_t op = 0, std::string tokenId = "",
                            std::string symbol = "", std::string name = "", int32_t decimals = 0,
                            std::optional<BigInt> cap = std::nullopt, std::optional<BigInt> amount = std::nullopt,
                            std::optional<std::string> recipient = std::nullopt);

    int8_t getOp() const noexcept { return op_; }
    void setOp(int8_t op) noexcept { op_ = op; }
    const std::string& getTokenId() const noexcept { return tokenId_; }
    void setTokenId(std::string value) { tokenId_ = std::move(value); }
    const std::string& getSymbol() const noexcept { return symbol_; }
    void setSymbol(std::string value) { symbol_ = std::move(value); }
    const std::string& getName() const noexcept { return name_; }
    void setName(std::string value) { name_ = std::move(value); }
    int32_t getDecimals() const noexcept { return decimals_; }
    void setDecimals(int32_t decimals) noexcept { decimals_ = decimals; }
    // The reference points into this object, so a later setCap or read changes what it shows.
    const std::optional<BigInt>& getCap() const noexcept { return cap_; }
    void setCap(std::optional<BigInt> cap) { cap_ = std::move(cap); }
    const std::optional<BigInt>& getAmount() const noexcept { return amount_; }
    void setAmount(std::optional<BigInt> amount) { amount_ = std::move(amount); }
    const std::optional<std::string>& getRecipient() const noexcept { return recipient_; }
    void setRecipient(std::optional<std::string> recipient) { recipient_ = std::move(recipient); }

protected:
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    // Needs `other` to be a TokenTransactionMessage, which the base equals ensures.
    bool fieldsEqual(const TransactionMessage& other) const override;
    // Only op and tokenId, besides the header.
    std::size_t fieldsHash() const override;

private:
    int8_t op_ = 0;
    std::string tokenId_;
    std::string symbol_;
    std::string name_;
    int32_t decimals_ = 0;
    // Optional keeps "not given" apart from a given zero, both in memory and in comparisons.
    std::optional<BigInt> cap_;
    std::optional<BigInt> amount_;
    std::optional<std::string> recipient_;
};

}  // namespace velmora
