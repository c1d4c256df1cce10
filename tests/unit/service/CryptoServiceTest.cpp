/*
 * Follows one path from seed phrase to master key, then to a derived wallet key and an address,
 * comparing results with fixed hex values or with the same step done through lower-level helpers.
 * The fixture builds a fresh service for each test, and its validator is also called directly to
 * check a generated phrase.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/service/CryptoService.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class CryptoServiceTest : public testing::Test {
protected:
    SeedPhraseGenerator generator{SeedWordList::instance()};
    SeedCalculator calculator;
    DerivationKeysHelper helper;
    SeedPhraseValidator validator{SeedWordList::instance()};
    // Members are initialised in declaration order, so this one must stay below the four it is
    // built from.
    CryptoService service{generator, calculator, helper, validator};
};

TEST_F(CryptoServiceTest, MasterKeyIsTheRootOfTheSeed) {
    const ExtendedKey master = service.getMasterKey(kPhrase);
    EXPECT_EQ(ByteUtils::toHexString(master.getEcKey().getPrivate()),
              "17ac8290deac4856acb74e3291a4e75a691873508952549cd3b2ee366ae0bdd2");
    EXPECT_EQ(service.getMasterKey(kPhrase).getChainCode(), master.getChainCode());
    EXPECT_EQ(master.getDepth(), 0);
}

TEST_F(CryptoServiceTest, InvalidPhraseIsRefusedWithoutShowingIt) {
    // The phrases are a valid one with a trailing space, two loose words, an empty string, and
    // twelve words ending in "ability" after the five letters of "about" are cut off. Each must
    // give the same fixed message, so no input text reaches the error.
    for (const std::string& phrase : {kPhrase + " ", std::string("secret words"), std::string(),
                                      kPhrase.substr(0, kPhrase.size() - 5) + "ability"}) {
        try {
            (void)service.getMasterKey(phrase);
            ADD_FAILURE() << "accepted a phrase";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid seed phrase");
        }
    }
}

TEST_F(CryptoServiceTest, DefaultDerivationKeyIsThreeZeroChildren) {
    const ExtendedKey master = service.getMasterKey(kPhrase);
    const ExtendedKey wallet = service.defaultDerivationKey(master);
    // The default key sits at path 0/0/0 below the master. The chain code is compared too, because
    // further children depend on it as well as on the key.
    const ExtendedKey stepped = master.getChild(0).getChild(0).getChild(0);
    EXPECT_EQ(wallet.getEcKey().getPrivate(), stepped.getEcKey().getPrivate());
    EXPECT_EQ(wallet.getChainCode(), stepped.getChainCode());
    EXPECT_EQ(ByteUtils::toHexString(wallet.getEcKey().getPublic()),
              "02febf8b00b9e7aab4256dc8e1ddeca59d797e5817fc60085a4611271517b642de");
}

TEST_F(CryptoServiceTest, GeneratedPhrasesHaveMasterKeys) {
    const std::string phrase = service.generateSeedPhrase();
    EXPECT_TRUE(validator.isValid(phrase));
    EXPECT_NO_THROW((void)service.getMasterKey(phrase));
}

TEST_F(CryptoServiceTest, AddressIsTheKeccakOfTheBytesAsGiven) {
    const Bytes publicKey = service.getMasterKey(kPhrase).getEcKey().getPublic();
    const std::string address = service.addressOf(publicKey);
    EXPECT_EQ(address, AddressUtils::bytesToAddress(HashUtils::keccak256(publicKey)));
    EXPECT_EQ(address.size(), 42u);
    EXPECT_EQ(address.substr(0, 2), "0x");
    EXPECT_TRUE(service.isValidAddress(address, publicKey));

    const std::string checksum = AddressUtils::toChecksumAddress(address);
    // Stops the test if the address has no letter to capitalise, since the next check would then
    // contradict the acceptance above.
    ASSERT_NE(checksum, address);
    EXPECT_FALSE(service.isValidAddress(checksum, publicKey));
    std::string upper = address;
    for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    EXPECT_FALSE(service.isValidAddress(upper, publicKey));
    // One byte less gives another hash, so the address no longer matches.
    EXPECT_FALSE(service.isValidAddress(address, Bytes(publicKey.begin(), publicKey.end() - 1)));

    // Any bytes have an address, the empty array included.
    EXPECT_EQ(service.addressOf(Bytes{}), AddressUtils::bytesToAddress(HashUtils::keccak256(Bytes{})));
    EXPECT_EQ(service.addressOf(Bytes{0x01, 0x02}).size(), 42u);
}

}  // namespace
}  // namespace velmora
