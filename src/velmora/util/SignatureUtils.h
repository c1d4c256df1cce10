#pragma once

#include <string>
#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

// The signature entry points of the system; signatures travel as Base64 of their DER form.
class SignatureUtils {
public:
    // Errors as ECKey::sign.
    static std::string sign(ByteSpan data, ByteSpan privateKey);
    // Throws std::invalid_argument only when the text is not Base64; every other failure gives false.
    static bool verify(ByteSpan hash, std::string_view signatureBase64, ByteSpan publicKey);
};

}  // namespace velmora
