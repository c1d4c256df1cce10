// Feeds arbitrary bytes to the parsers a signature passes on its way in: the Base64 text, the DER form and
// the public key.
//
// Checked beyond "no crash, no leak, no sanitizer report":
// - Base64 decoding refuses with std::invalid_argument only; decoded bytes encode and decode to themselves;
// - a decoded DER pair encodes and decodes to itself, and the signature value type reads it the same way;
// - nothing forges: bytes that verify against a fixed key and message decode to the one signature made for
//   them, and a key that verifies a fixed signature encodes that key's point;
// - the Base64 entry point answers as decoding then checking the DER does, and throws only for non-Base64.

#include <secp256k1.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "velmora/model/dto/ECDSASignature.h"
#include "velmora/util/Base64.h"
#include "velmora/util/Ecdsa.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Secp256k1Context.h"
#include "velmora/util/SignatureUtils.h"

namespace {

using namespace velmora;
using velmora::fuzz::check;

struct Known {
    Bytes message;
    Bytes compressedKey;
    Bytes uncompressedKey;
    Bytes der;
    Ecdsa::Signature signature;
};

const Known& known() {
    static const Known k = [] {
        Known out;
        out.message = HashUtils::sha256(asBytes("fuzzed signature parsers"));
        const BigInt secret = Ecdsa::fromBytes(HashUtils::sha256(asBytes("fixed fuzz key")));
        out.compressedKey = Ecdsa::publicKeyOf(secret);
        secp256k1_pubkey point;
        check(secp256k1_ec_pubkey_parse(Secp256k1Context::get(), &point, out.compressedKey.data(),
                                        out.compressedKey.size()) == 1,
              "the fixed key parses");
        out.uncompressedKey.resize(65);
        std::size_t length = out.uncompressedKey.size();
        secp256k1_ec_pubkey_serialize(Secp256k1Context::get(), out.uncompressedKey.data(), &length, &point,
                                      SECP256K1_EC_UNCOMPRESSED);
        out.der = Ecdsa::sign(out.message, secret);
        out.signature = *Ecdsa::decodeDer(out.der);
        check(Ecdsa::verify(out.message, out.der, out.compressedKey), "the fixed signature verifies");
        return out;
    }();
    return k;
}

bool samePair(const Ecdsa::Signature& a, const Ecdsa::Signature& b) { return a.r == b.r && a.s == b.s; }

// The fixed point in any of its encodings: compressed, uncompressed (04) or hybrid (06/07 by the parity of y).
bool encodesKnownPoint(ByteSpan key) {
    const Known& k = known();
    if (key.size() == 33) return std::equal(key.begin(), key.end(), k.compressedKey.begin());
    if (key.size() != 65 || !std::equal(key.begin() + 1, key.end(), k.uncompressedKey.begin() + 1)) return false;
    const bool oddY = (k.uncompressedKey[64] & 1) != 0;
    return key[0] == 0x04 || key[0] == (oddY ? 0x07 : 0x06);
}

void checkBase64(std::string_view text, ByteSpan raw) {
    check(Base64::decode(Base64::encode(raw)) == Bytes(raw.begin(), raw.end()), "Base64 of any bytes decodes back");
    Bytes decoded;
    try {
        decoded = Base64::decode(text);
    } catch (const std::invalid_argument&) {
        return;
    }
    const std::string again = Base64::encode(decoded);
    check(Base64::decode(again) == decoded, "decoded Base64 encodes and decodes to itself");
    check(again.size() % 4 == 0 && again.size() >= text.size(), "the written form is padded and no shorter");
}

void checkDer(ByteSpan der) {
    const std::optional<Ecdsa::Signature> decoded = Ecdsa::decodeDer(der);
    const std::optional<ECDSASignature> value = ECDSASignature::decodeFromDER(der);
    check(decoded.has_value() == value.has_value(), "both DER readers agree whether the bytes are a signature");
    if (!decoded) return;
    check(decoded->r == value->r && decoded->s == value->s, "both DER readers read the same pair");
    const Bytes again = Ecdsa::encodeDer(decoded->r, decoded->s);
    const std::optional<Ecdsa::Signature> reread = Ecdsa::decodeDer(again);
    check(reread && samePair(*reread, *decoded), "an encoded pair decodes to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Known& k = known();

    checkBase64(text, bytes);
    checkDer(bytes);

    if (Ecdsa::verify(k.message, bytes, k.compressedKey)) {
        const std::optional<Ecdsa::Signature> decoded = Ecdsa::decodeDer(bytes);
        check(decoded && samePair(*decoded, k.signature), "bytes other than the made signature verified");
    }
    if (Ecdsa::verify(k.message, k.der, bytes)) check(encodesKnownPoint(bytes), "another key verified the signature");

    std::optional<Bytes> der;
    try {
        der = Base64::decode(text);
    } catch (const std::invalid_argument&) {
    }
    try {
        const bool verified = SignatureUtils::verify(k.message, text, k.compressedKey);
        check(der && verified == Ecdsa::verify(k.message, *der, k.compressedKey),
              "the Base64 entry point answers as decoding and checking the DER");
    } catch (const std::invalid_argument&) {
        check(!der, "the Base64 entry point refused decodable text");
    }
    return 0;
}
