#include "velmora/util/SignatureUtils.h"

#include "velmora/model/dto/ECKey.h"
#include "velmora/util/Base64.h"

namespace velmora {

std::string SignatureUtils::sign(ByteSpan data, ByteSpan privateKey) {
    return Base64::encode(ECKey(privateKey).sign(data));
}

bool SignatureUtils::verify(ByteSpan hash, std::string_view signatureBase64, ByteSpan publicKey) {
    // Decoded outside the key's verify, so text that is not Base64 raises instead of answering false.
    const Bytes der = Base64::decode(signatureBase64);
    return ECKey(publicKey, false).verify(hash, der);
}

}  // namespace velmora
