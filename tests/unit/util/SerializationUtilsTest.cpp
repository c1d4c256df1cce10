/*
 * Round-trips ledger records through the binary serializer and feeds it hand-made or damaged
 * streams that it has to refuse. The helpers write the stream layout by hand, from the five-byte
 * prefix to a type's name and supertypes, and reduce the outcome of a read to one string for
 * comparison. A change of the format therefore needs matching edits in them. Sample blocks supply
 * the valid streams, some of which are then cut or patched.
 */
#include <gtest/gtest.h>

#include "support/LedgerSamples.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/TempBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/SerializationUtils.h"

namespace velmora {
namespace {

Bytes header() { return Bytes{'V', 'S', 'E', 'R', 1}; }

void appendName(Bytes& out, std::string_view name) {
    // The length is two bytes, high byte first, so a name of 10 bytes starts with 0x00 0x0A. It
    // must stay below 65,536, or the upper bits are lost.
    out.push_back(static_cast<uint8_t>(name.size() >> 8));
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

// A stream whose first value names `name` as a new type (with optional supertypes), followed by junk.
Bytes namingType(std::string_view name, std::vector<std::string_view> supers = {}) {
    Bytes out = header();
    out.push_back(1);
    appendName(out, name);
    // The supertype count takes one byte, so at most 255 fit; it is written even when 0.
    out.push_back(static_cast<uint8_t>(supers.size()));
    for (auto s : supers) appendName(out, s);
    out.insert(out.end(), {0, 0, 0, 0});
    return out;
}

// The refusal must come as InvalidClassException: any other exception gets a prefix and a normal
// return yields a fixed word, so neither can match an expected allowlist message and the cause
// shows in the test output.
std::string refusal(const Bytes& bytes) {
    try {
        SerializationUtils::deserialize(bytes);
    } catch (const InvalidClassException& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "accepted";
}

TEST(SerializationUtilsTest, FullMainBlockRoundTripsWithKindsOrderAndValues) {
    auto block = test::fullMainBlock(42);
    block->setId(900);
    block->getTransferTxList()[0]->setId(5);
    // These links close a loop, as the block holds the transfer and the receipt that now point
    // back to it. Writing must still end, and reading must restore the links. Receipt 0 is left
    // unlinked to show that an absent link stays absent.
    block->getTransferTxList()[0]->setBlock(block);
    block->getReceipts()[1]->setBlock(block);
    const Bytes bytes = SerializationUtils::serialize(*block);

    auto back = std::dynamic_pointer_cast<MainBlock>(SerializationUtils::deserialize(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getId(), 900);
    EXPECT_EQ(back->getHash(), block->getHash());
    EXPECT_EQ(back->getTransactionsCount(), 8);
    EXPECT_EQ(back->getEpochIndex(), std::optional<int64_t>(3));
    ASSERT_EQ(back->getTransferTxList().size(), 2u);
    const auto& t0 = *back->getTransferTxList()[0];
    EXPECT_EQ(t0.getId(), 5);
    EXPECT_EQ(t0.getHash(), block->getTransferTxList()[0]->getHash());
    // Without its point this is 9223372036854775807, the largest int64_t, so the unscaled amount
    // is tested at the edge of 64 bits.
    EXPECT_EQ(t0.getAmount(), Decimal::parse("92233720368.54775807"));  // value and scale
    EXPECT_EQ(t0.getAmount().scale(), 8);
    EXPECT_EQ(t0.getRecipientAddress(), std::optional<std::string>("0xbob"));
    ASSERT_TRUE(t0.getBlock());
    EXPECT_EQ(t0.getBlock()->getHash(), block->getHash());
    EXPECT_FALSE(back->getTransferTxList()[1]->getRecipientAddress().has_value());
    EXPECT_EQ(back->getAccountStateList()[0]->getAddress(), "0xbob");  // list order kept
    EXPECT_EQ(back->getAccountStateList()[1]->getAddress(), "0xalice");
    ASSERT_EQ(back->getTokenStateList().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<TokenBalanceState>(back->getTokenStateList()[0]));
    auto token = std::dynamic_pointer_cast<TokenState>(back->getTokenStateList()[1]);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->getCap(), BigInt("123456789012345678901234567890123456789"));
    EXPECT_FALSE(back->getTokenTxList()[1]->getCap().has_value());
    EXPECT_EQ(back->getReceipts()[0]->getResult().size(), 512u);
    EXPECT_FALSE(back->getReceipts()[0]->getBlock());
    ASSERT_TRUE(back->getReceipts()[1]->getBlock());
    EXPECT_TRUE(back->getPromoterStateList()[0]->getBanned());
    EXPECT_EQ(back->getPromoterStateList()[0]->getSlashedOffenses(), std::optional<std::string>("[1,2]"));
    EXPECT_EQ(back->getSlashingTxList()[0]->getStageId(), 2);
    // Every field is written, so equal bytes on a second pass mean equal records.
    EXPECT_EQ(SerializationUtils::serialize(*back), bytes);
}

TEST(SerializationUtilsTest, GenesisKeysKeepTheirOrderAndStagingRowIsHex) {
    auto genesis = test::sampleGenesisBlock(0, 1);
    genesis->setPromotersCount(3);
    const auto row = TempBlock::fromBlock(*genesis);
    EXPECT_EQ(row.getHeight(), 0);
    const Bytes bytes = SerializationUtils::serialize(*genesis);
    // Two hex digits stand for each byte, hence the doubled length.
    EXPECT_EQ(row.getBlock().size(), 2 * bytes.size());
    EXPECT_EQ(row.getBlock(), ByteUtils::toHexString(bytes));
    auto back = std::dynamic_pointer_cast<GenesisBlock>(row.toBlock());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getActivePromoters(), genesis->getActivePromoters());
    EXPECT_EQ(back->getPromotersCount(), 3);
    EXPECT_EQ(back->getActiveAnchorCount(), 2);
}

TEST(SerializationUtilsTest, AllowListFollowsTheNameRules) {
    // The table expects a name to pass if it starts with velmora:: or is one of a set of plain
    // names. For arrays the leading brackets are set aside and the element decides: [Lstd::thread;
    // is judged as std::thread and fails. The colons matter, as velmora alone is refused.
    struct Case {
        const char* name;
        bool allowed;
    } const cases[] = {
        {"velmora::MainBlock", true},
        {"[Lvelmora::Receipt;", true},
        {"[[Lstring;", true},
        {"[B", true},
        {"[[I", true},
        {"Z", true},
        {"string", true},
        {"default_empty_list", true},
        {"linked_hash_set", true},
        {"velmora", false},
        {"velmora:X", false},
        {"std::system", false},
        {"[Lstd::thread;", false},
        {"Lstring", false},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(SerializationUtils::isAllowed(c.name), c.allowed) << c.name;
}

TEST(SerializationUtilsTest, RefusedTypesFailBeforeAnyValueIsMade) {
    EXPECT_EQ(refusal(namingType("std::system")), "std::system; refused by deserialization allowlist");
    // The name itself ends in a semicolon and the message adds another, hence the two in a row.
    EXPECT_EQ(refusal(namingType("[Lstd::thread;")), "[Lstd::thread;; refused by deserialization allowlist");
    // A record type whose declared supertype is not admitted is refused as well.
    EXPECT_EQ(refusal(namingType("velmora::MainBlock", {"evil::Base"})),
              "evil::Base; refused by deserialization allowlist");
    // The name carried here would pass by its prefix, so the refusal has to come from the marker
    // byte 3.
    Bytes proxy = header();
    proxy.push_back(3);
    proxy.push_back(1);
    appendName(proxy, "velmora::Anything");
    EXPECT_EQ(refusal(proxy), "dynamic proxy refused by deserialization allowlist");
}

TEST(SerializationUtilsTest, DamagedBytesAndNullAreRefused) {
    Bytes null = header();
    null.push_back(0);
    EXPECT_THROW(SerializationUtils::deserialize(null), SerializationException);
    const Bytes good = SerializationUtils::serialize(*test::fullMainBlock(3));
    // The cuts leave nothing, a header short of its last byte, a fragment near the start, half the
    // stream, and all but the final byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{20}, good.size() / 2, good.size() - 1}) {
        Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(SerializationUtils::deserialize(truncated), SerializationException) << cut;
    }
    Bytes trailing = good;
    trailing.push_back(0);
    EXPECT_THROW(SerializationUtils::deserialize(trailing), SerializationException);
    // A list claiming more than 65,536 entries is refused without reading them.
    const auto genesis = SerializationUtils::serialize(*test::sampleGenesisBlock(1, 1));
    Bytes huge = genesis;
    const std::string marker = "array_list";
    auto it = std::search(huge.begin(), huge.end(), marker.begin(), marker.end());
    ASSERT_NE(it, huge.end());
    auto count = it + static_cast<std::ptrdiff_t>(marker.size()) + 1;  // after the supertype count
    // The count is four bytes, high byte first: 0x00010001 = 65,537, one more than the limit.
    count[0] = 0x00;
    count[1] = 0x01;
    count[2] = 0x00;
    count[3] = 0x01;
    EXPECT_THROW(SerializationUtils::deserialize(huge), SerializationException);
}

TEST(SerializationUtilsTest, PendingAndStandaloneRecordsRoundTrip) {
    // A lone account record can be the root of a stream, with no block around it; its id, set
    // apart from the constructor, must survive as well.
    AccountState state("0xabc", Decimal::parse("1.00000000"), 9, "h");
    state.setId(4);
    auto back =
        std::dynamic_pointer_cast<AccountState>(SerializationUtils::deserialize(SerializationUtils::serialize(state)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getId(), 4);
    EXPECT_EQ(back->getBalance(), state.getBalance());
    EXPECT_EQ(back->getNonce(), 9);
}

}  // namespace
}  // namespace velmora
