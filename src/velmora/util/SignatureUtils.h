#pragma once

#include <string>
#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

// The signature entry points of the system; signatures travel as Base64 of their DER form.
class SignatureUtils {
public:
    // std::invalid_argument for a private scalar of 0 or of n or more.
    static std::string sign(ByteSpan data, ByteSpan privateKey);
    // Throws std::invalid_argument only when the text is not Base64; every other failure gives false.
    static bool verify(ByteSpan hash, std::string_view signatureBase64, ByteSpan publicKey);
};

}  // namespace velmora
