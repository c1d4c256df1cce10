/*
 * Converts a validator exit body from JSON to a struct and the struct to a line of text.
 * fromJson() rejects a non-object first and then reads member by member through RequestJson, so
 * the first unreadable value throws and no half-filled request is returned. An absent member
 * passes and stays unset, so checking for completeness is left to the caller.
 */
#include "velmora/api/domain/ExitPromoterTxRequest.h"

#include "velmora/api/domain/RequestJson.h"

namespace velmora {

ExitPromoterTxRequest ExitPromoterTxRequest::fromJson(const Json& body) {
    RequestJson::requireObject(body, "ExitPromoterTxRequest");
    ExitPromoterTxRequest r;
    r.timestamp = RequestJson::int64(body, "timestamp");
    r.fee = RequestJson::decimal(body, "fee");
    r.nonce = RequestJson::int64(body, "nonce");
    r.senderAddress = RequestJson::text(body, "senderAddress");
    r.validatorKey = RequestJson::text(body, "validatorKey");
    r.hash = RequestJson::text(body, "hash");
    r.senderSignature = RequestJson::text(body, "senderSignature");
    r.senderPublicKey = RequestJson::text(body, "senderPublicKey");
    return r;
}

// Prints in the order in which fromJson() reads; unset members show as "null".
std::string ExitPromoterTxRequest::toString() const {
    return std::string("ExitPromoterTxRequest[timestamp=") + RequestJson::show(timestamp) +
           ", fee=" + RequestJson::show(fee) + ", nonce=" + RequestJson::show(nonce) +
           ", senderAddress=" + RequestJson::show(senderAddress) + ", validatorKey=" + RequestJson::show(validatorKey) +
           ", hash=" + RequestJson::show(hash) + ", senderSignature=" + RequestJson::show(senderSignature) +
           ", senderPublicKey=" + RequestJson::show(senderPublicKey) + "]";
}

}  // namespace velmora
