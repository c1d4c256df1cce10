/*
 * Carries an (r, s) pair to and from DER through Ecdsa; a failed decode comes back as an empty
 * optional, so no signature object is built from malformed bytes.
 */
#include "velmora/model/dto/ECDSASignature.h"

#include <utility>

#include "velmora/util/Ecdsa.h"

namespace velmora {

ECDSASignature::ECDSASignature(BigInt r, BigInt s) : r(std::move(r)), s(std::move(s)) {}

std::optional<ECDSASignature> ECDSASignature::decodeFromDER(ByteSpan der) {
    auto decoded = Ecdsa::decodeDer(der);
    if (!decoded) return std::nullopt;
    return ECDSASignature(std::move(decoded->r), std::move(decoded->s));
}

Bytes ECDSASignature::encode() const { return Ecdsa::encodeDer(r, s); }

std::string ECDSASignature::toString() const { return "ECDSASignature(r=" + r.str() + ", s=" + s.str() + ")"; }

}  // namespace velmora
