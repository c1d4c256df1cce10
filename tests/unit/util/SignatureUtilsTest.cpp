/*
 * Checks signing and verification with DER signatures, well-formed and altered, passed as Base64.
 * The byte helpers rebuild DER from parts, so a case can change one detail, such as a tag, a
 * length or the value of r, and keep the rest intact. Before each test the fixture makes one
 * signature of a chosen shape and splits it into r and s, from which the cases are built. An
 * unacceptable signature must yield false, while text that is not Base64 must raise.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/model/dto/ECKey.h"
#include "velmora/util/Base64.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        // From 128 bytes on, DER puts 0x81 and then one length byte: 200 becomes 0x81 0xC8. That
        // covers contents up to 255 bytes; a longer one would have its size cut.
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes withoutLeadingZeros(Bytes value) {
    while (value.size() > 1 && value[0] == 0) value.erase(value.begin());
    return value;
}

Bytes prepend(std::uint8_t byte, Bytes value) {
    value.insert(value.begin(), byte);
    return value;
}

// Minimal two's-complement content of an unsigned magnitude.
Bytes minimal(const Bytes& magnitude) {
    Bytes content = withoutLeadingZeros(magnitude);
    // DER integers are signed, so a set top bit needs a 0x00 in front: 80 becomes 00 80, while 7F
    // stays as it is. The content must not be empty here.
    return content[0] & 0x80 ? prepend(0x00, content) : content;
}

Bytes magnitudeOf(const BigInt& value) {
    Bytes out;
    value.appendMagnitude(out);
    return out;
}

BigInt valueOf(const Bytes& magnitude) { return BigInt::fromMagnitude(magnitude); }

Bytes der(const Bytes& rContent, const Bytes& sContent) {
    return tlv(0x30, concat({tlv(0x02, rContent), tlv(0x02, sContent)}));
}

// A signature by a fixed key whose r has its top bit set, so the minimal encoding of r carries a 0x00 byte.
class SignatureUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0;; ++i) {
            hash = HashUtils::sha256(asBytes("message " + std::to_string(i)));
            signature = key.sign(hash);
            // Byte 3 is the length of r: 33 means 32 magnitude bytes behind a 0x00. Signing is
            // deterministic, so each run stops at the same message.
            if (signature[3] == 33) break;
        }
        const std::size_t rLength = signature[3];
        // The layout is 30 len 02 rLen r 02 sLen s, so r starts at 4 and s at 6 + rLen; for rLen
        // 33 that is 39.
        r = Bytes(signature.begin() + 4, signature.begin() + 4 + static_cast<std::ptrdiff_t>(rLength));
        s = Bytes(signature.begin() + 6 + static_cast<std::ptrdiff_t>(rLength), signature.end());
        // Rebuilding the signature from r and s shows that the split was right; the altered cases
        // depend on it.
        ASSERT_EQ(der(r, s), signature);
    }

    bool verifies(const Bytes& candidate) const {
        return SignatureUtils::verify(hash, Base64::encode(candidate), key.getPublic());
    }

    const ECKey key{HashUtils::sha256(asBytes("signer"))};
    Bytes hash;
    Bytes signature;
    Bytes r;  // minimal content bytes
    Bytes s;
};

TEST_F(SignatureUtilsTest, SignGivesPaddedBase64OfDeterministicDer) {
    const Bytes privateKey = key.getPrivate();
    const std::string text = SignatureUtils::sign(hash, privateKey);
    EXPECT_EQ(text, Base64::encode(signature));
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(SignatureUtils::sign(hash, privateKey), text);
    EXPECT_TRUE(SignatureUtils::verify(hash, text, key.getPublic()));
    EXPECT_FALSE(SignatureUtils::verify(HashUtils::sha256(hash), text, key.getPublic()));
    EXPECT_THROW(SignatureUtils::sign(hash, Bytes(32, 0)), std::invalid_argument);
}

TEST_F(SignatureUtilsTest, DerEncodingsByTheAcceptanceRule) {
    const BigInt& n = ECKey::curveOrder();
    const Bytes rMagnitude = withoutLeadingZeros(r);
    const Bytes truncated(signature.begin(), signature.end() - 1);
    Bytes indefinite = signature;
    indefinite[1] = 0x80;
    Bytes longer = signature;
    longer[1] += 1;  // claims one more byte than there is
    Bytes setTag = signature;
    setTag[0] = 0x31;
    const Bytes sContent = concat({tlv(0x02, r), tlv(0x02, s)});

    // Bytes after the sequence and extra elements inside it are ignored, but r and s are strict:
    // each must lie in 1 to n - 1, without needless padding, and s in the lower half. In plain
    // ECDSA n - s verifies as well as s, and r + n equals r modulo n, so both would be second
    // encodings of one signature.
    const struct {
        const char* name;
        Bytes der;
        bool valid;
    } cases[] = {
        {"as signed", signature, true},
        {"two bytes appended", concat({signature, {0x00, 0x01}}), true},
        {"a further element inside", tlv(0x30, concat({sContent, tlv(0x02, {0x05})})), true},
        {"long-form length", concat({{0x30, 0x81, static_cast<std::uint8_t>(sContent.size())}, sContent}), true},
        // Contents are unsigned magnitudes: r without its 0x00 byte still reads as r.
        {"r with top bit and no 0x00", der(rMagnitude, s), true},
        {"r with redundant 0x00", der(prepend(0x00, r), s), false},
        {"s with redundant 0x00", der(r, prepend(0x00, s)), false},
        {"r with redundant 0xff", der(prepend(0xff, rMagnitude), s), false},
        {"empty r", der({}, s), false},
        {"r = 0", der({0x00}, s), false},
        {"s = 0", der(r, {0x00}), false},
        {"r = n", der(minimal(magnitudeOf(n)), s), false},
        {"r + n", der(minimal(magnitudeOf(n + valueOf(r))), s), false},
        {"high s", der(r, minimal(magnitudeOf(n - valueOf(s)))), false},
        {"truncated", truncated, false},
        {"length past the end", longer, false},
        {"indefinite length", indefinite, false},
        {"not a sequence", setTag, false},
        {"a bare integer", tlv(0x02, r), false},
        {"one element", tlv(0x30, tlv(0x02, r)), false},
        {"second element not an integer", tlv(0x30, concat({tlv(0x02, r), tlv(0x04, s)})), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(verifies(c.der), c.valid) << c.name;
}

TEST_F(SignatureUtilsTest, OnlyNonBase64TextRaises) {
    const std::string text = Base64::encode(signature);
    EXPECT_THROW(SignatureUtils::verify(hash, text + "!", key.getPublic()), std::invalid_argument);
    EXPECT_THROW(SignatureUtils::verify(hash, " " + text, key.getPublic()), std::invalid_argument);
    // Missing padding is tolerated: the text still decodes to the same bytes.
    std::string unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_TRUE(SignatureUtils::verify(hash, unpadded, key.getPublic()));
    // This decodes well but is no DER, so the answer is false instead of an exception.
    EXPECT_FALSE(SignatureUtils::verify(hash, Base64::encode(asBytes("garbage bytes")), key.getPublic()));
    EXPECT_FALSE(SignatureUtils::verify(hash, "", key.getPublic()));
    EXPECT_FALSE(SignatureUtils::verify(hash, text, Bytes(33, 0x02)));
    EXPECT_FALSE(SignatureUtils::verify(hash, text, {}));
}

}  // namespace
}  // namespace velmora
