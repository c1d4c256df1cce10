/*
 * Turns transaction records and receipts into response views and writes those views as JSON.
 * Constructors copy the values out of a record, with BaseTxResponse taking the shared signed
 * fields, and toJson() starts from baseJson() and adds the fields of its own kind. Confirmed and
 * pending records of one kind share a view, and what a pending one lacks, such as its block hash,
 * comes out as null. ReceiptResponse stands apart and has no shared transaction fields.
 */
#include "velmora/api/rest/TxViews.h"

#include "velmora/entity/Receipt.h"
#include "velmora/entity/ReceiptResult.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/util/DecimalJson.h"
#include "velmora/util/TokenOp.h"

namespace velmora {

namespace {

// An unset value becomes null, but a set and empty string stays "", so clients can tell the two
// apart.
Json textOrNull(const std::optional<std::string>& text) { return text ? Json::string(*text) : Json::null(); }

// Keeps the receipt's own order of lines; a receipt without results gives an empty vector.
std::vector<ReceiptResultResponse> linesOf(const Receipt& receipt) {
    std::vector<ReceiptResultResponse> lines;
    for (const auto& line : receipt.getResults()) lines.emplace_back(line);
    return lines;
}

// No lines give an empty array, not null; callers that need null must decide that before calling.
Json linesJson(const std::vector<ReceiptResultResponse>& lines) {
    Json array = Json::array();
    for (const auto& line : lines) array.push(line.toJson());
    return array;
}

// A template because it serves confirmed and pending token records alike, which need only offer
// the same getters. A new token field is added here once and then appears for both.
template <class Record>
void fillToken(TokenTxResponse& view, const Record& tx) {
    view.op = tx.getOp();
    view.opName = TokenOp::name(tx.getOp());
    // Operation 0 is shown with its own transaction hash as token id; other operations carry the
    // id they refer to. So an op 0 transaction with hash "ab12" and a later op 1 on token "ab12"
    // both show tokenId "ab12".
    view.tokenId = tx.getOp() == 0 ? tx.getHash() : tx.getTokenId();
    view.symbol = tx.getSymbol();
    view.name = tx.getName();
    view.decimals = tx.getDecimals();
    view.cap = tx.getCap();
    view.amount = tx.getAmount();
    view.recipient = tx.getRecipient();
}

}  // namespace

BaseTxResponse::BaseTxResponse(const SignedTransaction& uTx)
    : timestamp(uTx.getTimestamp()),
      fee(uTx.getFee()),
      senderAddress(uTx.getSenderAddress()),
      senderSignature(uTx.getSignature()),
      senderPublicKey(uTx.getPublicKey()),
      hash(uTx.getHash()) {}

// The cast picks the SignedTransaction constructor; without it this constructor would delegate to
// itself. The block hash is added afterwards, when the record has a block.
BaseTxResponse::BaseTxResponse(const Transaction& tx) : BaseTxResponse(static_cast<const SignedTransaction&>(tx)) {
    if (tx.getBlock()) blockHash = tx.getBlock()->getHash();
}

Json BaseTxResponse::baseJson() const {
    return Json::object({{"timestamp", Json::number(timestamp)},
                         {"fee", DecimalJson::number(fee)},
                         {"senderAddress", Json::string(senderAddress)},
                         {"senderSignature", Json::string(senderSignature)},
                         {"senderPublicKey", Json::string(senderPublicKey)},
                         {"hash", Json::string(hash)},
                         {"blockHash", textOrNull(blockHash)}});
}

// Needs the receipt of this very transfer; nothing here compares the receipt's hash with the
// transaction's.
TransferTxResponse::TransferTxResponse(const TransferTx& tx, const Receipt& receipt)
    : BaseTxResponse(static_cast<const Transaction&>(tx)),
      amount(tx.getAmount()),
      recipientAddress(tx.getRecipientAddress()),
      data(tx.getData()),
      results(linesOf(receipt)),
      nonce(tx.getNonce()) {
    // One line with an error is enough: with three lines and an error on the second, status
    // becomes false and the third cannot restore it. A receipt without lines leaves status at its
    // initial value.
    for (const auto& line : *results) {
        if (line.getError()) status = false;
    }
}

// Leaves results unset because a pending transfer has no receipt to read.
TransferTxResponse::TransferTxResponse(const UnconfirmedTransferTx& uTx)
    : BaseTxResponse(static_cast<const SignedTransaction&>(uTx)),
      amount(uTx.getAmount()),
      recipientAddress(uTx.getRecipientAddress()),
      data(uTx.getData()),
      nonce(uTx.getNonce()) {}

Json TransferTxResponse::toJson() const {
    Json json = baseJson();
    json.set("status", Json::boolean(status));
    json.set("amount", DecimalJson::number(amount));
    json.set("recipientAddress", textOrNull(recipientAddress));
    json.set("data", textOrNull(data));
    // Null means that no receipt was read, as for a pending transfer; an empty array means that
    // the receipt had no lines.
    json.set("results", results ? linesJson(*results) : Json::null());
    json.set("nonce", Json::number(nonce));
    return json;
}

TokenTxResponse::TokenTxResponse(const TokenTx& tx) : BaseTxResponse(static_cast<const Transaction&>(tx)) {
    fillToken(*this, tx);
}

TokenTxResponse::TokenTxResponse(const UnconfirmedTokenTx& uTx)
    : BaseTxResponse(static_cast<const SignedTransaction&>(uTx)) {
    fillToken(*this, uTx);
}

Json TokenTxResponse::toJson() const {
    Json json = baseJson();
    json.set("op", Json::number(op));
    json.set("opName", Json::string(opName));
    json.set("tokenId", Json::string(tokenId));
    json.set("symbol", Json::string(symbol));
    json.set("name", Json::string(name));
    json.set("decimals", Json::number(decimals));
    // Cap and amount may be missing, depending on the operation, and are then written as null, so
    // the keys are present in each token answer.
    json.set("cap", DecimalJson::numberOrNull(cap));
    json.set("amount", DecimalJson::numberOrNull(amount));
    json.set("recipient", textOrNull(recipient));
    return json;
}

PromoterTxResponse::PromoterTxResponse(const PromoterTx& tx)
    : BaseTxResponse(static_cast<const Transaction&>(tx)), validatorKey(tx.getPromoterKey()), amount(tx.getAmount()) {}

PromoterTxResponse::PromoterTxResponse(const UnconfirmedPromoterTx& uTx)
    : BaseTxResponse(static_cast<const SignedTransaction&>(uTx)),
      validatorKey(uTx.getPromoterKey()),
      amount(uTx.getAmount()) {}

Json PromoterTxResponse::toJson() const {
    Json json = baseJson();
    // The JSON key is nodeKey, the same name as the list's query filter, although the member is
    // called validatorKey.
    json.set("nodeKey", Json::string(validatorKey));
    json.set("amount", DecimalJson::number(amount));
    return json;
}

ExitPromoterTxResponse::ExitPromoterTxResponse(const ExitPromoterTx& tx)
    : BaseTxResponse(static_cast<const Transaction&>(tx)), validatorKey(tx.getPromoterKey()) {}

ExitPromoterTxResponse::ExitPromoterTxResponse(const UnconfirmedExitPromoterTx& uTx)
    : BaseTxResponse(static_cast<const SignedTransaction&>(uTx)), validatorKey(uTx.getPromoterKey()) {}

// Carries no amount, unlike the validator view; the key is the one field an exit adds to the
// shared ones.
Json ExitPromoterTxResponse::toJson() const {
    Json json = baseJson();
    json.set("nodeKey", Json::string(validatorKey));
    return json;
}

// There is no constructor for a pending reward here, so this view is built from confirmed records.
RewardTxResponse::RewardTxResponse(const RewardTx& tx)
    : BaseTxResponse(static_cast<const Transaction&>(tx)),
      reward(tx.getReward()),
      recipientAddress(tx.getRecipientAddress()) {}

Json RewardTxResponse::toJson() const {
    Json json = baseJson();
    json.set("reward", DecimalJson::number(reward));
    json.set("recipientAddress", Json::string(recipientAddress));
    return json;
}

// Uses the same line conversion as the transfer view, so a result line looks alike in both
// answers, but derives no overall status from the lines.
ReceiptResponse::ReceiptResponse(const Receipt& receipt)
    : transactionHash(receipt.getTransactionHash()), results(linesOf(receipt)) {}

Json ReceiptResponse::toJson() const {
    return Json::object({{"transactionHash", Json::string(transactionHash)}, {"results", linesJson(results)}});
}

}  // namespace velmora
