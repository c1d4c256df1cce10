/*
 * Reads a token operation request from JSON and prints it as text. One struct serves all
 * operations, so fromJson() reads every operation field whatever op says and leaves the absent
 * ones unset. Which fields an operation needs is not decided here.
 */
#include "velmora/api/domain/TokenTxRequest.h"

#include "velmora/api/domain/RequestJson.h"

namespace velmora {

TokenTxRequest TokenTxRequest::fromJson(const Json& body) {
    RequestJson::requireObject(body, "TokenTxRequest");
    TokenTxRequest r;
    r.timestamp = RequestJson::int64(body, "timestamp");
    r.fee = RequestJson::decimal(body, "fee");
    r.nonce = RequestJson::int64(body, "nonce");
    r.senderAddress = RequestJson::text(body, "senderAddress");
    // Must fit a signed byte: 127 is read, 200 is refused as out of range.
    r.op = RequestJson::int8(body, "op");
    r.tokenId = RequestJson::text(body, "tokenId");
    r.symbol = RequestJson::text(body, "symbol");
    r.name = RequestJson::text(body, "name");
    r.decimals = RequestJson::int32(body, "decimals");
    // The cap and the amount are whole numbers, unlike the decimal fee: "1000" is read and "1.5"
    // is refused. As big integers they may exceed 64 bits.
    r.cap = RequestJson::bigInteger(body, "cap");
    r.amount = RequestJson::bigInteger(body, "amount");
    r.recipient = RequestJson::text(body, "recipient");
    r.hash = RequestJson::text(body, "hash");
    r.senderSignature = RequestJson::text(body, "senderSignature");
    r.senderPublicKey = RequestJson::text(body, "senderPublicKey");
    return r;
}

// Follows the reading order of fromJson(), with op shown as a number and unset fields as "null".
std::string TokenTxRequest::toString() const {
    return std::string("TokenTxRequest[timestamp=") + RequestJson::show(timestamp) + ", fee=" + RequestJson::show(fee) +
           ", nonce=" + RequestJson::show(nonce) + ", senderAddress=" + RequestJson::show(senderAddress) +
           ", op=" + RequestJson::show(op) + ", tokenId=" + RequestJson::show(tokenId) +
           ", symbol=" + RequestJson::show(symbol) + ", name=" + RequestJson::show(name) +
           ", decimals=" + RequestJson::show(decimals) + ", cap=" + RequestJson::show(cap) +
           ", amount=" + RequestJson::show(amount) + ", recipient=" + RequestJson::show(recipient) +
           ", hash=" + RequestJson::show(hash) + ", senderSignature=" + RequestJson::show(senderSignature) +
           ", senderPublicKey=" + RequestJson::show(senderPublicKey) + "]";
}

}  // namespace velmora
