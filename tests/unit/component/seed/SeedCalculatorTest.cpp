/*
 * Pins the bytes of the seed derived from a phrase and an optional passphrase. The phrase is the
 * PBKDF2 password and the passphrase is appended to a fixed salt prefix, both after NFKD
 * normalisation. A change in the prefix, the rounds or the normalisation would give other seeds
 * for the same phrase, which the fixed values here reveal.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

TEST(SeedCalculatorTest, SeedIsPbkdf2WithTheSystemSalt) {
    const SeedCalculator calculator;
    // Computed independently: PBKDF2-HMAC-SHA-512(phrase, "~-Quorvax-Ledgerline-~" + passphrase, 2048, 64).
    EXPECT_EQ(ByteUtils::toHexString(calculator.calculateSeed(kPhrase)),
              "ed5eec5c072149d45d3c6681288363cbc69c058a507fb5d044c2269d4444c584"
              "f00849c5d45576aa0a69066a1a24f32d81855697d4d20d186e5e51d786928707");
    EXPECT_EQ(ByteUtils::toHexString(calculator.calculateSeed(kPhrase, "TREZOR")),
              "d545047c4c86e515c35b1986add46e01add3c83c52b719052d2d57984c2e1436"
              "298eb29a0faf27a26e14e57d7fc77ec5f89d9ede75bf96ad061f047a105b9c26");
    // Leaving the passphrase out is the same as passing an empty one.
    EXPECT_EQ(calculator.calculateSeed(kPhrase), calculator.calculateSeed(kPhrase, ""));
    EXPECT_EQ(calculator.calculateSeed(kPhrase).size(), 64u);
}

TEST(SeedCalculatorTest, PassphraseGoesIntoTheSaltNotThePassword) {
    const SeedCalculator calculator;
    EXPECT_NE(calculator.calculateSeed(kPhrase), calculator.calculateSeed(kPhrase, "x"));
    // Moving text between phrase and passphrase changes the seed: the two never meet in one input.
    EXPECT_NE(calculator.calculateSeed(kPhrase + "x"), calculator.calculateSeed(kPhrase, "x"));
    // Rebuilds the seed by hand with "x" directly behind the prefix and no separator between them.
    const Bytes salted = HashUtils::pbkdf2(kPhrase, asBytes("~-Quorvax-Ledgerline-~x"));
    EXPECT_EQ(calculator.calculateSeed(kPhrase, "x"), salted);
}

TEST(SeedCalculatorTest, UnicodeFormsOfPhraseAndPassphraseGiveOneSeed) {
    const SeedCalculator calculator;
    const std::string composed = "caf\xC3\xA9 na\xC3\xAFve";      // U+00E9, U+00EF
    const std::string decomposed = "cafe\xCC\x81 nai\xCC\x88ve";  // e + U+0301, i + U+0308
    EXPECT_EQ(calculator.calculateSeed(composed), calculator.calculateSeed(decomposed));
    EXPECT_EQ(calculator.calculateSeed(kPhrase, composed), calculator.calculateSeed(kPhrase, decomposed));
    // Normalising splits an accent from its letter but keeps it, so text without accents gives
    // another seed.
    EXPECT_NE(calculator.calculateSeed(kPhrase, composed), calculator.calculateSeed(kPhrase, "cafe naive"));
    // Compatibility forms fold too: the ligature U+FB01 is "fi".
    EXPECT_EQ(calculator.calculateSeed("\xEF\xAC\x81"), calculator.calculateSeed("fi"));
    // The two-byte U+00E9 becomes "e" followed by the two bytes of U+0301.
    EXPECT_EQ(SeedCalculator::normalizeNfkd(composed), decomposed);
}

TEST(SeedCalculatorTest, AcceptsAnyText) {
    const SeedCalculator calculator;
    EXPECT_EQ(calculator.calculateSeed("").size(), 64u);
    // The explicit length 4 keeps the zero byte and the "z" after it. Neither argument is valid
    // UTF-8 (0xC3 lacks its second byte), and still a full seed comes back without an exception.
    EXPECT_EQ(calculator.calculateSeed(std::string("\xFF\xFE\x00z", 4), "\xC3").size(), 64u);
}

}  // namespace
}  // namespace velmora
