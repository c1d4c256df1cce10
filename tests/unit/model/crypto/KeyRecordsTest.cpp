/*
 * Checks what the key, wallet and account records hold and how the address request reads and
 * writes JSON. Real keys go into KeyDto and come out as hex, a seed phrase is followed through
 * CryptoService to a wallet and an account, and short made-up texts then exercise equality and
 * hashing. The request is parsed from small JSON bodies and written back. The tests share no
 * mutable data of their own, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <unordered_set>

#include "velmora/model/crypto/AccountDto.h"
#include "velmora/model/crypto/KeyDto.h"
#include "velmora/model/crypto/ValidateAddressRequest.h"
#include "velmora/model/crypto/WalletDto.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/service/CryptoService.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {
namespace {

// Records that hold private keys or phrases have no text form.
template <typename T>
concept Printable = requires(std::ostream& out, const T& value) {
    out << value;
};
// Evaluated at compile time: giving one of these records an operator<< would stop the build before
// a test could run.
static_assert(!Printable<KeyDto>);
static_assert(!Printable<WalletDto>);
static_assert(!Printable<AccountDto>);

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

TEST(KeyDtoTest, TextsAreFixedWidthLowercaseHex) {
    Bytes small(32, 0x00);
    // 31 zero bytes and 0x2A must give 62 zeros and then 2a, 64 digits in total, so leading zeros
    // may not be dropped.
    small[31] = 0x2A;
    const ECKey key(small);
    const KeyDto dto(key);
    ASSERT_TRUE(dto.getPrivateKey().has_value());
    EXPECT_EQ(*dto.getPrivateKey(), std::string(62, '0') + "2a");
    EXPECT_EQ(dto.getPublicKey(), ByteUtils::toHexString(key.getPublic()));
    EXPECT_EQ(dto.getPublicKey().size(), 66u);
    // A short private scalar is still written as 32 bytes.
    EXPECT_EQ(KeyDto(ECKey(Bytes{0x01})).getPrivateKey()->size(), 64u);
    // A public-only key has no private text.
    EXPECT_EQ(KeyDto(ECKey(key.getPublic(), false)).getPrivateKey(), std::nullopt);
}

TEST(WalletDtoTest, AddressIsTheServiceAddressOfThePublicKey) {
    SeedPhraseGenerator generator{SeedWordList::instance()};
    SeedCalculator calculator;
    DerivationKeysHelper helper;
    SeedPhraseValidator validator{SeedWordList::instance()};
    const CryptoService service{generator, calculator, helper, validator};

    const ExtendedKey master = service.getMasterKey(kPhrase);
    const ExtendedKey walletKey = service.defaultDerivationKey(master);
    const WalletDto wallet(walletKey.getEcKey());
    EXPECT_EQ(wallet.getAddress(), service.addressOf(walletKey.getEcKey().getPublic()));
    EXPECT_EQ(wallet.getKeys(), KeyDto(walletKey.getEcKey()));

    const AccountDto account(kPhrase, KeyDto(master.getEcKey()), wallet);
    EXPECT_EQ(account.getSeedPhrase(), kPhrase);
    EXPECT_EQ(account.getMasterKeys().getPublicKey(), ByteUtils::toHexString(master.getEcKey().getPublic()));
    // Would fail if the default derivation handed the master key back unchanged.
    EXPECT_NE(account.getDefaultWallet().getAddress(), master.getEcKey().getAddress());
}

TEST(KeyRecordsTest, EqualityAndHashCoverEveryField) {
    const KeyDto a("02aa", "11");
    EXPECT_EQ(a, KeyDto("02aa", "11"));
    EXPECT_NE(a, KeyDto("02aa", "12"));
    EXPECT_NE(a, KeyDto("02aa", std::nullopt));
    EXPECT_EQ(std::hash<KeyDto>{}(a), std::hash<KeyDto>{}(KeyDto("02aa", "11")));

    const WalletDto w(a, "0x01");
    EXPECT_EQ(w, WalletDto(KeyDto("02aa", "11"), "0x01"));
    EXPECT_NE(w, WalletDto(a, "0x02"));
    EXPECT_NE(w, WalletDto(KeyDto("03aa", "11"), "0x01"));

    const AccountDto acc("one two", a, w);
    EXPECT_EQ(acc, AccountDto("one two", a, w));
    EXPECT_NE(acc, AccountDto("one three", a, w));
    // The set ends with one entry only if both equal accounts hash alike and compare equal;
    // differing hashes could let it hold two.
    std::unordered_set<AccountDto> set{acc, AccountDto("one two", a, w)};
    EXPECT_EQ(set.size(), 1u);
}

TEST(ValidateAddressRequestTest, AbsentUnlessTheBodyNamesIt) {
    // Null counts as absent and an unknown member such as x is skipped, but a number in place of
    // the text, or an array as the body, throws.
    EXPECT_EQ(ValidateAddressRequest::fromJson(Json::parse("{}")).getAddress(), std::nullopt);
    EXPECT_EQ(ValidateAddressRequest::fromJson(Json::parse(R"({"address":null})")).getAddress(), std::nullopt);
    EXPECT_EQ(ValidateAddressRequest::fromJson(Json::parse(R"({"address":"0xAb","x":1})")).getAddress(), "0xAb");
    EXPECT_THROW(ValidateAddressRequest::fromJson(Json::parse(R"({"address":5})")), JsonException);
    EXPECT_THROW(ValidateAddressRequest::fromJson(Json::parse("[]")), JsonException);

    ValidateAddressRequest request;
    EXPECT_EQ(request, ValidateAddressRequest(std::nullopt));
    request.setAddress("0xab");
    EXPECT_EQ(request.getAddress(), "0xab");
    EXPECT_EQ(request.toJson().write(), R"({"address":"0xab"})");
    // An unset address is written as null instead of being left out, and fromJson reads that null
    // back as unset.
    EXPECT_EQ(ValidateAddressRequest().toJson().write(), R"({"address":null})");
    EXPECT_EQ(ValidateAddressRequest::fromJson(request.toJson()), request);
}

}  // namespace
}  // namespace velmora
