/*
 * Checks Base64 against fixed pairs in both directions, then the decoder's rules: the = fill may
 * be left out entirely, but if present it must be complete and at the end.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "velmora/util/Base64.h"

namespace velmora {
namespace {

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64Test, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::encode(asBytes(c.plain)), c.encoded);
        EXPECT_EQ(text(Base64::decode(c.encoded)), c.plain);
    }
    // The first three bytes split into the 6-bit values 62, 63, 62, 63, which covers both + and /.
    const Bytes all = {0xfb, 0xff, 0xbf, 0x00};
    EXPECT_EQ(Base64::encode(all), "+/+/AA==");
    EXPECT_EQ(Base64::decode("+/+/AA=="), all);
}

TEST(Base64Test, FillIsOptional) {
    EXPECT_EQ(text(Base64::decode("Zg")), "f");
    EXPECT_EQ(text(Base64::decode("Zm8")), "fo");
    EXPECT_EQ(text(Base64::decode("Zm9vYg")), "foob");
}

TEST(Base64Test, MalformedTextRaises) {
    // A single left-over character carries 6 bits, too few for a byte, so Z and Zm9vY fail; Zg=
    // has half its fill, and -_== uses the URL-safe alphabet.
    for (const char* bad : {"Zm9v!", "Zm 9v", "Zm9v\n", "-_==", "Z", "Zm9vY", "Zg=", "=", "Zm9v=", "Zg==Zg==", "Zm8=A",
                            "Z===", "Zg==="}) {
        EXPECT_THROW(Base64::decode(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace velmora
