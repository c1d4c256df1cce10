/*
 * Round-trips ECDSA signatures through DER and checks which encodings the decoder refuses. A pair
 * r, s is encoded, compared with hand-written hex and decoded again; then hex that encode would
 * not produce goes straight to decodeFromDER, which reports failure with an empty result. The text
 * form and equality come last.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/model/dto/ECDSASignature.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {
namespace {

TEST(ECDSASignatureTest, EncodesMinimalDerAndDecodesItBack) {
    // A leading 00 keeps a set top bit from reading as a sign: 0x80 becomes 02 02 00 80 and 0xff00
    // becomes 02 03 00 ff 00, together 9 bytes of sequence content.
    const struct {
        BigInt r;
        BigInt s;
        const char* der;
    } cases[] = {
        {1, 0x7f, "300602010102017f"},
        {0x80, 0xff00, "300902020080020300ff00"},
        {0, 0x0100, "3007020100020201 00"},
    };
    for (const auto& c : cases) {
        const ECDSASignature signature(c.r, c.s);
        std::string expected = c.der;
        std::erase(expected, ' ');
        EXPECT_EQ(ByteUtils::toHexString(signature.encode()), expected);
        EXPECT_EQ(ECDSASignature::decodeFromDER(signature.encode()), signature);
    }
    // Content longer than 127 bytes takes the long length form.
    const ECDSASignature wide(BigInt(1) << 2100, 1);
    const Bytes encoded = wide.encode();
    // r takes 263 bytes and the sequence content 270, so 0x82 announces two length bytes, 01 0e.
    EXPECT_EQ(encoded[1], 0x82);
    EXPECT_EQ(ECDSASignature::decodeFromDER(encoded), wide);
}

TEST(ECDSASignatureTest, DecodeReadsUnsignedMagnitudesAndRefusesNonMinimalIntegers) {
    const auto negative = ECDSASignature::decodeFromDER(ByteUtils::fromHexString("3006020180020181"));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->r, 0x80);
    EXPECT_EQ(negative->s, 0x81);
    // Padding that adds nothing is refused: 00 before 01 here, ff before 80 on the next line.
    EXPECT_FALSE(ECDSASignature::decodeFromDER(ByteUtils::fromHexString("300702020001020101")));
    EXPECT_FALSE(ECDSASignature::decodeFromDER(ByteUtils::fromHexString("30070202ff80020101")));
    EXPECT_FALSE(ECDSASignature::decodeFromDER(ByteUtils::fromHexString("3005020002010101")));
    // The length 6 is spread over five length bytes here.
    EXPECT_FALSE(ECDSASignature::decodeFromDER(ByteUtils::fromHexString("3085000000000602010102010100")));
}

TEST(ECDSASignatureTest, TextFormAndEquality) {
    const ECDSASignature signature(BigInt("123456789012345678901234567890"), 42);
    EXPECT_EQ(signature.toString(), "ECDSASignature(r=123456789012345678901234567890, s=42)");
    EXPECT_EQ(signature, ECDSASignature(BigInt("123456789012345678901234567890"), 42));
    EXPECT_FALSE(signature == ECDSASignature(42, BigInt("123456789012345678901234567890")));
}

}  // namespace
}  // namespace velmora
