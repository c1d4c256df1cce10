#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/api/view/ReceiptResultResponse.h"
#include "velmora/util/BigInt.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

class Receipt;
class SignedTransaction;
class Transaction;
class TransferTx;
class UnconfirmedTransferTx;
class TokenTx;
class UnconfirmedTokenTx;
class PromoterTx;
class UnconfirmedPromoterTx;
class ExitPromoterTx;
class UnconfirmedExitPromoterTx;
class RewardTx;

// The REST views of transactions and receipts: copies of the stored values, built anew for each answer from
// the records given (no query of their own). A pending record gives a null blockHash.

// The members every transaction view starts with.
struct BaseTxResponse {
    int64_t timestamp = 0;
    Decimal fee;
    std::string senderAddress;
    std::string senderSignature;
    std::string senderPublicKey;
    std::string hash;
    std::optional<std::string> blockHash;

    BaseTxResponse() = default;
    explicit BaseTxResponse(const Transaction& tx);         // blockHash: the hash of the block it names
    explicit BaseTxResponse(const SignedTransaction& uTx);  // blockHash: null

protected:
    Json baseJson() const;
};

struct TransferTxResponse : BaseTxResponse {
    bool status = true;
    Decimal amount;
    std::optional<std::string> recipientAddress;
    std::optional<std::string> data;
    std::optional<std::vector<ReceiptResultResponse>> results;
    int64_t nonce = 0;

    // `status` is true exactly when no line of the receipt carries an error.
    TransferTxResponse(const TransferTx& tx, const Receipt& receipt);
    // `status` true, `results` null.
    explicit TransferTxResponse(const UnconfirmedTransferTx& uTx);
    Json toJson() const;
};

struct TokenTxResponse : BaseTxResponse {
    int8_t op = 0;
    std::string opName;
    std::string tokenId;  // a creation is identified by its own hash
    std::string symbol;
    std::string name;
    int32_t decimals = 0;
    std::optional<BigInt> cap;
    std::optional<BigInt> amount;
    std::optional<std::string> recipient;

    explicit TokenTxResponse(const TokenTx& tx);
    explicit TokenTxResponse(const UnconfirmedTokenTx& uTx);
    Json toJson() const;
};

// The registered key is written as "nodeKey".
struct PromoterTxResponse : BaseTxResponse {
    std::string validatorKey;
    Decimal amount;

    explicit PromoterTxResponse(const PromoterTx& tx);
    explicit PromoterTxResponse(const UnconfirmedPromoterTx& uTx);
    Json toJson() const;
};

struct ExitPromoterTxResponse : BaseTxResponse {
    std::string validatorKey;

    explicit ExitPromoterTxResponse(const ExitPromoterTx& tx);
    explicit ExitPromoterTxResponse(const UnconfirmedExitPromoterTx& uTx);
    Json toJson() const;
};

struct RewardTxResponse : BaseTxResponse {
    Decimal reward;
    std::string recipientAddress;

    explicit RewardTxResponse(const RewardTx& tx);
    Json toJson() const;
};

// A receipt: the hash of its transaction and its lines in stored order.
struct ReceiptResponse {
    std::string transactionHash;
    std::vector<ReceiptResultResponse> results;

    explicit ReceiptResponse(const Receipt& receipt);
    Json toJson() const;
};

}  // namespace velmora
