#include "velmora/util/SignatureUtils.h"

#include "velmora/util/Base64.h"
#include "velmora/util/Ecdsa.h"

namespace velmora {

std::string SignatureUtils::sign(ByteSpan data, ByteSpan privateKey) {
    return Base64::encode(Ecdsa::sign(data, Ecdsa::fromBytes(privateKey)));
}

bool SignatureUtils::verify(ByteSpan hash, std::string_view signatureBase64, ByteSpan publicKey) {
    // Decoded outside the signature check, so text that is not Base64 raises instead of answering false.
    const Bytes der = Base64::decode(signatureBase64);
    return Ecdsa::verify(hash, der, publicKey);
}

}  // namespace velmora
