/*
 * Fixes the preimages and hash rules of the four state records: account, promoter, token and token
 * balance. A constructor without a hash argument computes the double SHA-256 of the record's own
 * bytes(), while one with a hash keeps the given text as it is. After that the hash is plain data:
 * setters leave it alone, and the caller recomputes it once all changes are made. Token and
 * balance records derive their address from a prefixed key, and that address leads their preimage.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/State.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

std::string hex(const Bytes& b) { return ByteUtils::toHexString(b); }
Decimal dec(const char* s) { return Decimal::parse(s); }
const std::string kAddress = "0x" + std::string(40, 'a');

TEST(StateTest, ComputingConstructorsHashTheirOwnPreimage) {
    const AccountState account(kAddress, dec("3.25"), 4);
    const PromoterState promoter("02" + std::string(64, 'b'), kAddress, 1700000000000);
    const TokenState token("tid", "SYM", "Name", 18, BigInt(1000), BigInt(10), kAddress);
    const TokenBalanceState balance("tid", kAddress, BigInt(7));
    const std::vector<const State*> states = {&account, &promoter, &token, &balance};
    // The loop goes through the base class, so bytes() and getHash() have to agree for each kind.
    // The static hash functions below must give the same result without building a record.
    for (const State* s : states) {
        EXPECT_EQ(s->getHash(), HashUtils::doubleSha256Hex(s->bytes())) << s->getAddress();
        EXPECT_EQ(s->getHash().size(), 64u);
    }
    EXPECT_EQ(account.getHash(), AccountState::computeHash(kAddress, dec("3.25"), 4));
    EXPECT_EQ(token.getAddress(), "token:tid");
    EXPECT_EQ(token.getHash(), TokenState::hashOf("token:tid", "SYM", "Name", 18, BigInt(1000), BigInt(10), kAddress));
    EXPECT_EQ(balance.getAddress(), "tokbal:tid:" + kAddress);
    EXPECT_EQ(balance.getHash(), TokenBalanceState::hashOf(TokenBalanceState::key("tid", kAddress), BigInt(7)));
}

TEST(StateTest, AccountPreimage) {
    const AccountState fresh(kAddress);
    // 42 address characters plus 8 bytes each for balance and nonce make 58. A fresh account has
    // both at zero, hence the 32 zero hex digits at the end.
    EXPECT_EQ(fresh.bytes().size(), 58u);
    EXPECT_EQ(hex(fresh.bytes()), hex(Bytes(kAddress.begin(), kAddress.end())) + std::string(32, '0'));
    EXPECT_EQ(fresh.getNonce(), 0);
    EXPECT_TRUE(fresh.getBalance().isZero());

    struct Case {
        const char* balance;
        const char* scaled;
    };
    // The balance is multiplied by 10^8, rounded half up and stored as a signed 64-bit number. 1.5
    // gives 150000000 = 0x8f0d180; 0.000000015 gives 1.5 units and becomes 2, while 0.000000014
    // gives 1.4 and becomes 1. The last value is the largest that fits.
    const std::vector<Case> cases = {
        {"1.5", "0000000008f0d180"},         {"1.50000000", "0000000008f0d180"},
        {"0.000000015", "0000000000000002"}, {"0.000000014", "0000000000000001"},
        {"0", "0000000000000000"},           {"92233720368.54775807", "7fffffffffffffff"},
    };
    for (const Case& c : cases) {
        const AccountState s(kAddress, dec(c.balance), 1);
        // The address fills the first 42 bytes, so the scaled balance starts at hex digit 84,
        // followed by the nonce 1.
        EXPECT_EQ(hex(s.bytes()).substr(84), std::string(c.scaled) + "0000000000000001") << c.balance;
    }
    EXPECT_EQ(AccountState(kAddress, dec("1.5")).getHash(), AccountState(kAddress, dec("1.50000000")).getHash());
    // One unit above the 64-bit maximum. The constructor itself throws, because it needs the
    // preimage for the hash.
    EXPECT_THROW(AccountState(kAddress, dec("92233720368.54775808")), ArithmeticException);
}

TEST(StateTest, PromoterFlagsAndOffencesStayOutOfThePreimage) {
    PromoterState s("02" + std::string(64, 'b'), kAddress, 1);
    // 66 key characters, 42 address characters and 8 bytes for the creation date.
    EXPECT_EQ(s.bytes().size(), 116u);
    EXPECT_FALSE(s.getBanned());
    EXPECT_FALSE(s.getExited());
    EXPECT_EQ(s.getSlashedOffenses(), std::nullopt);
    const std::string before = s.getHash();
    s.setBanned(true);
    s.setExited(true);
    s.setSlashedOffenses("12:3;14:2");
    // The flags and offences were changed first, so recomputing the same hash proves that they are
    // not covered. The creation date, changed next, is covered.
    s.setHash(HashUtils::doubleSha256Hex(s.bytes()));
    EXPECT_EQ(s.getHash(), before);
    s.setCreateDate(2);
    EXPECT_NE(HashUtils::doubleSha256Hex(s.bytes()), before);
}

TEST(StateTest, TokenBalancePreimage) {
    const TokenBalanceState s("t", "0xabc", BigInt(5));
    ASSERT_EQ(s.getAddress(), "tokbal:t:0xabc");
    EXPECT_EQ(s.bytes().size(), 23u);
    // The address text has 14 = 0x0e bytes and the amount is written as decimal text, so 5 becomes
    // the single byte 0x35. With two 4-byte lengths that makes 23.
    EXPECT_EQ(hex(s.bytes()), "0000000e" + hex(Bytes(s.getAddress().begin(), s.getAddress().end())) +
                                  "00000001"
                                  "35");
    // Zero is written as the digit "0" with length 1, not as an empty text.
    EXPECT_EQ(hex(TokenBalanceState::preimage("a", BigInt(0))),
              "00000001"
              "61"
              "00000001"
              "30");
}

TEST(StateTest, TokenPreimage) {
    const TokenState s("id", "\xE2\x82\xAC", "N", 18, BigInt(0), BigInt(0), "0xi");
    // address, symbol (3 UTF-8 bytes for one character), name, decimals, cap, supply, issuer
    EXPECT_EQ(hex(s.bytes()), "00000008" + hex(Bytes({'t', 'o', 'k', 'e', 'n', ':', 'i', 'd'})) + "00000003e282ac" +
                                  "000000014e" + "00000012" + "0000000130" + "0000000130" + "00000003307869");
    // 28 is six 4-byte length prefixes plus the 4-byte decimals, which need no prefix. The other
    // terms are the byte lengths of the six texts, with cap and supply as one digit each.
    EXPECT_EQ(s.bytes().size(), 28u + 8 + 3 + 1 + 1 + 1 + 3);
    EXPECT_EQ(TokenState::key(""), "token:");
}

TEST(StateTest, GivenHashIsKeptUnchecked) {
    // The text is neither compared with the preimage nor checked for form, so whoever needs a
    // matching hash must recompute it, as the next lines do.
    const AccountState account(kAddress, dec("1"), 1, "wrong");
    EXPECT_EQ(account.getHash(), "wrong");
    EXPECT_NE(HashUtils::doubleSha256Hex(account.bytes()), account.getHash());
    // Even with a given hash the address is still derived from the token id, as it is for the
    // balance below.
    const TokenState token("id", "S", "N", 0, BigInt(1), BigInt(1), "i", "given");
    EXPECT_EQ(token.getHash(), "given");
    EXPECT_EQ(token.getAddress(), "token:id");
    const TokenBalanceState balance("id", "h", BigInt(1), "given");
    EXPECT_EQ(balance.getAddress(), "tokbal:id:h");
    const PromoterState promoter("k", "w", 1, "given");
    EXPECT_EQ(promoter.getHash(), "given");
    EXPECT_FALSE(promoter.getBanned());
}

TEST(StateTest, SettersNeverRefreshTheHash) {
    AccountState s(kAddress, dec("1"), 0);
    const std::string before = s.getHash();
    // Several fields can change in a row without hashing in between; until the caller sets a new
    // hash, the stored one describes the old values.
    s.setBalance(dec("2"));
    s.setNonce(1);
    EXPECT_EQ(s.getHash(), before);
    EXPECT_NE(HashUtils::doubleSha256Hex(s.bytes()), before);
}

TEST(StateTest, StatesAreIndependentValues) {
    auto original = std::make_shared<const AccountState>(kAddress, dec("1"), 0);
    std::shared_ptr<State> copy = original->clone();
    // clone() returns the base type, and the cast is valid because the copy has the kind of its
    // source. Changing and rehashing the copy must not reach the const original.
    auto& account = static_cast<AccountState&>(*copy);
    account.setBalance(dec("5"));
    account.setHash(HashUtils::doubleSha256Hex(account.bytes()));
    EXPECT_EQ(original->getBalance(), dec("1"));
    EXPECT_EQ(original->getHash(), AccountState::computeHash(kAddress, dec("1"), 0));
    EXPECT_EQ(copy->kind(), StateKind::ACCOUNT);

    TokenBalanceState balance("t", "h", BigInt(1));
    balance.setId(8);
    // The id travels with the clone, so it equals its source and still stands for the same stored
    // record.
    const auto cloned = balance.clone();
    EXPECT_EQ(cloned->getId(), 8);
    EXPECT_EQ(cloned->getHash(), balance.getHash());
    EXPECT_TRUE(cloned->equals(balance));
}

TEST(StateTest, EqualityFollowsKindAndStoredId) {
    AccountState a(kAddress);
    AccountState b(kAddress);
    // Both ids are still 0, meaning not stored, so even records with the same content are not
    // equal. Once the ids match, the kind decides, as the promoter below shows.
    EXPECT_FALSE(a.equals(b));
    a.setId(1);
    b.setId(1);
    EXPECT_TRUE(a.equals(b));
    PromoterState p("k", "w", 1);
    p.setId(1);
    EXPECT_FALSE(a.equals(p));
}

}  // namespace
}  // namespace velmora
