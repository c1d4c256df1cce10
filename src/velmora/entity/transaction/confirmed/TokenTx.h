/*
 * Holds one confirmed token operation as a plain record whose fields are set at construction or
 * through setters. All operations share this one type, told apart by the op code, so fields that
 * an operation does not use stay at their defaults. Cap, amount and recipient are optional, which
 * keeps "not given" distinct from zero or an empty string.
 */
#pragma once

#include <optional>
#include <string>

#include "velmora/entity/transaction/Transaction.h"
#include "velmora/util/BigInt.h"

namespace velmora {

// One token operation. Payload: the token payload of its eight operation fields.
class TokenTx : public Transaction {
public:
    TokenTx() = default;
    // Only op is required among the token fields; the rest default to empty text, zero decimals or
    // no value.
    TokenTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
            std::string publicKey, int8_t op, std::string tokenId = {}, std::string symbol = {}, std::string name = {},
            int32_t decimals = 0, std::optional<BigInt> cap = std::nullopt, std::optional<BigInt> amount = std::nullopt,
            std::optional<std::string> recipient = std::nullopt, std::shared_ptr<const MainBlock> block = nullptr);

    // Names the transaction type only; the particular token operation is in getOp.
    TransactionKind kind() const override { return TransactionKind::TOKEN; }

    int8_t getOp() const { return op_; }
    // Like the other setters here, this assigns its one field and leaves the stored hash and
    // signature as they were.
    void setOp(int8_t v) { op_ = v; }
    const std::string& getTokenId() const { return tokenId_; }
    void setTokenId(std::string v) { tokenId_ = std::move(v); }
    const std::string& getSymbol() const { return symbol_; }
    void setSymbol(std::string v) { symbol_ = std::move(v); }
    const std::string& getName() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    int32_t getDecimals() const { return decimals_; }
    void setDecimals(int32_t v) { decimals_ = v; }
    // Returns a reference into this record, so it must not outlive the record; test for a value
    // before reading it.
    const std::optional<BigInt>& getCap() const { return cap_; }
    void setCap(std::optional<BigInt> v) { cap_ = std::move(v); }
    const std::optional<BigInt>& getAmount() const { return amount_; }
    void setAmount(std::optional<BigInt> v) { amount_ = std::move(v); }
    const std::optional<std::string>& getRecipient() const { return recipient_; }
    void setRecipient(std::optional<std::string> v) { recipient_ = std::move(v); }

    void appendPayload(Bytes& out) const override;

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
