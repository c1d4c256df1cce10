/*
 * Reads a request with an amount and a validator key from JSON, and prints it as text. The typed
 * readers of RequestJson do the conversion, and their JsonException passes through fromJson()
 * unchanged. Neither the hash nor the signature is verified here; they are only carried as text.
 */
#include "velmora/api/domain/PromoterTxRequest.h"

#include "velmora/api/domain/RequestJson.h"

namespace velmora {

PromoterTxRequest PromoterTxRequest::fromJson(const Json& body) {
    RequestJson::requireObject(body, "PromoterTxRequest");
    PromoterTxRequest r;
    r.timestamp = RequestJson::int64(body, "timestamp");
    r.fee = RequestJson::decimal(body, "fee");
    r.nonce = RequestJson::int64(body, "nonce");
    r.senderAddress = RequestJson::text(body, "senderAddress");
    // Read as a decimal, so a fraction such as "12.50" is accepted, either as a JSON number or as
    // a string.
    r.amount = RequestJson::decimal(body, "amount");
    r.validatorKey = RequestJson::text(body, "validatorKey");
    r.hash = RequestJson::text(body, "hash");
    r.senderSignature = RequestJson::text(body, "senderSignature");
    r.senderPublicKey = RequestJson::text(body, "senderPublicKey");
    return r;
}

std::string PromoterTxRequest::toString() const {
    return std::string("PromoterTxRequest[timestamp=") + RequestJson::show(timestamp) +
           ", fee=" + RequestJson::show(fee) + ", nonce=" + RequestJson::show(nonce) +
           ", senderAddress=" + RequestJson::show(senderAddress) + ", amount=" + RequestJson::show(amount) +
           ", validatorKey=" + RequestJson::show(validatorKey) + ", hash=" + RequestJson::show(hash) +
           ", senderSignature=" + RequestJson::show(senderSignature) +
           ", senderPublicKey=" + RequestJson::show(senderPublicKey) + "]";
}

}  // namespace velmora
