/*
 * Reads a transfer request from JSON and prints it as text. After the object check, fromJson()
 * fills the common signed members and then the transfer's own, and the first value of a wrong type
 * ends it with a JsonException. Nothing is checked across members, so a result may still lack
 * required ones.
 */
#include "velmora/api/domain/TransferTxRequest.h"

#include "velmora/api/domain/RequestJson.h"

namespace velmora {

TransferTxRequest TransferTxRequest::fromJson(const Json& body) {
    RequestJson::requireObject(body, "TransferTxRequest");
    TransferTxRequest r;
    r.timestamp = RequestJson::int64(body, "timestamp");
    r.fee = RequestJson::decimal(body, "fee");
    r.nonce = RequestJson::int64(body, "nonce");
    r.hash = RequestJson::text(body, "hash");
    r.senderAddress = RequestJson::text(body, "senderAddress");
    r.senderSignature = RequestJson::text(body, "senderSignature");
    r.senderPublicKey = RequestJson::text(body, "senderPublicKey");
    r.amount = RequestJson::decimal(body, "amount");
    // An absent or null recipient stays unset, while an empty string is kept as a set value, so
    // later code can tell the two apart.
    r.recipientAddress = RequestJson::text(body, "recipientAddress");
    r.data = RequestJson::text(body, "data");
    return r;
}

std::string TransferTxRequest::toString() const {
    return std::string("TransferTxRequest[timestamp=") + RequestJson::show(timestamp) +
           ", fee=" + RequestJson::show(fee) + ", nonce=" + RequestJson::show(nonce) +
           ", hash=" + RequestJson::show(hash) + ", senderAddress=" + RequestJson::show(senderAddress) +
           ", senderSignature=" + RequestJson::show(senderSignature) +
           ", senderPublicKey=" + RequestJson::show(senderPublicKey) + ", amount=" + RequestJson::show(amount) +
           ", recipientAddress=" + RequestJson::show(recipientAddress) + ", data=" + RequestJson::show(data) + "]";
}

}  // namespace velmora
