/*
 * Checks the response views made from stored entities, both as exact JSON text and as values.
 * Views are built from an entity and then compared with one built member by member, or written
 * with toJson().write() and compared with a literal string. The text comparison pins down member
 * order, nulls and the exact form of numbers, so any change to the output format shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "velmora/api/view/PromoterResponse.h"
#include "velmora/api/view/ReceiptResultResponse.h"
#include "velmora/api/view/TokenBalanceResponse.h"
#include "velmora/api/view/TokenResponse.h"
#include "velmora/entity/ReceiptResult.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"

namespace velmora {
namespace {

// Two different addresses, so that swapped sender and receiver, or holder and issuer, would be
// noticed.
constexpr const char* A = "0x1111111111111111111111111111111111111111";
constexpr const char* B = "0x2222222222222222222222222222222222222222";

TEST(ReceiptResultResponse, CopiesALineAndWritesItsMembersInOrderWithNulls) {
    struct Case {
        const char* name;
        ReceiptResult line;
        std::string json;
    };
    // Amounts keep their stored scale of 8. 1.50000000 retains its trailing zeros, 0.00000010 is
    // the digits 10 at scale 8 and is written as 1.0E-7, and zero becomes 0E-8. Empty data stays
    // an empty string, while absent data is written as null.
    const Case cases[] = {
        {"a plain movement", ReceiptResult(A, B, Decimal::parse("1.50000000")),
         std::string(R"({"from":")") + A + R"(","to":")" + B + R"(","amount":1.50000000,"data":null,"error":null})"},
        {"a failed movement with a note",
         ReceiptResult(A, B, Decimal::parse("0.00000010"), "fee", "Insufficient balance"),
         std::string(R"({"from":")") + A + R"(","to":")" + B +
             R"(","amount":1.0E-7,"data":"fee","error":"Insufficient balance"})"},
        {"a zero amount as stored", ReceiptResult(A, B, Decimal::of(0, 8), ""),
         std::string(R"({"from":")") + A + R"(","to":")" + B + R"(","amount":0E-8,"data":"","error":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReceiptResultResponse view(c.line);
        EXPECT_EQ(view.toJson().write(), c.json);
        EXPECT_EQ(view, ReceiptResultResponse(c.line.getFrom(), c.line.getTo(), c.line.getAmount(), c.line.getData(),
                                              c.line.getError()));
    }
}

// Each unequal case changes a single member of `base`, so a comparison that skipped one of the
// five would fail on its line.
TEST(ReceiptResultResponse, ComparesAllFiveMembersAndTheAmountsScale) {
    const ReceiptResultResponse base(A, B, Decimal::parse("1.00000000"), std::nullopt, std::nullopt);
    EXPECT_EQ(base, ReceiptResultResponse(A, B, Decimal::parse("1.00000000"), std::nullopt, std::nullopt));
    EXPECT_NE(base, ReceiptResultResponse(B, B, Decimal::parse("1.00000000"), std::nullopt, std::nullopt));
    EXPECT_NE(base, ReceiptResultResponse(A, A, Decimal::parse("1.00000000"), std::nullopt, std::nullopt));
    // The same value at scale 1 instead of 8 counts as different, because the two are written
    // differently.
    EXPECT_NE(base, ReceiptResultResponse(A, B, Decimal::parse("1.0"), std::nullopt, std::nullopt));
    // An empty string is not the same as an absent value.
    EXPECT_NE(base, ReceiptResultResponse(A, B, Decimal::parse("1.00000000"), "", std::nullopt));
    EXPECT_NE(base, ReceiptResultResponse(A, B, Decimal::parse("1.00000000"), std::nullopt, "x"));
}

TEST(TokenViews, CopyTheStateAndWriteAmountsAsExactIntegers) {
    // Neither a 64-bit integer nor a double can hold this exactly, so a conversion on the way to
    // the JSON would change its digits.
    const BigInt cap("123456789012345678901234567890123456789");  // 39 digits, above 2^64
    const TokenState token("ab12", "VLM", "Velmora Token", 18, cap, BigInt(150), A);
    const TokenResponse view(token);
    EXPECT_EQ(view, TokenResponse("ab12", "VLM", "Velmora Token", 18, cap, BigInt(150), A));
    EXPECT_EQ(view.toJson().write(),
              std::string(R"({"tokenId":"ab12","symbol":"VLM","name":"Velmora Token","decimals":18,)") +
                  R"("cap":123456789012345678901234567890123456789,"totalSupply":150,"issuer":")" + A + R"("})");

    const TokenBalanceState zero("ab12", B, BigInt(0));
    EXPECT_EQ(TokenBalanceResponse(zero).toJson().write(),
              std::string(R"({"tokenId":"ab12","holder":")") + B + R"(","balance":0})");
    // The long run of zeros must be written out in full, without the exponent that small Decimal
    // amounts get.
    const TokenBalanceState big("ab12", B, BigInt("100000000000000000000000000000000000000"));
    EXPECT_EQ(
        TokenBalanceResponse(big).toJson().write(),
        std::string(R"({"tokenId":"ab12","holder":")") + B + R"(","balance":100000000000000000000000000000000000000})");
}

TEST(PromoterViews, WriteTheNodeKeyUnderTheirOwnNamesAndAbsentValuesAsNull) {
    const std::string key(66, 'a');
    PromoterState state(key, A, 1000);
    // The key is in this block's list, which makes the promoter ACTIVE with no height to join at.
    // The produced block supplies the last height 9 and time 1500; it is passed as a pointer
    // because there may be none, and then both are null.
    const GenesisBlock latest(2000, 17, "p", "h", "", "", 2, {key}, 1);
    const MainBlock produced(1500, 9, "p", "h", "s", key, "t", "s", "r");
    EXPECT_EQ(PromoterResponse::of(state, latest, &produced, 17000).toJson().write(),
              R"({"address":")" + std::string(A) + R"(","nodeKey":")" + key +
                  R"(","status":"ACTIVE","registeredAt":1000,"lastBlockHeight":9,"lastBlockTime":1500,)"
                  R"("joinsAtHeight":null})");
    // The same key and registration time appear here as publicKey and timestamp, not as nodeKey
    // and registeredAt.
    EXPECT_EQ(ViewPromoterResponse(state).toJson().write(),
              R"({"address":")" + std::string(A) + R"(","publicKey":")" + key + R"(","timestamp":1000})");

    // Not listed and registered before the epoch: waiting for the next one, 17000 blocks on.
    const GenesisBlock other(2000, 17, "p", "h", "", "", 2, {std::string(66, 'b')}, 1);
    const PromoterResponse standby = PromoterResponse::of(state, other, nullptr, 17000);
    // The join height is the block's height plus the epoch length: 17 + 17000 = 17017.
    EXPECT_EQ(standby, PromoterResponse(A, key, "STANDBY", 1000, std::nullopt, std::nullopt, 17017));
    EXPECT_NE(standby, PromoterResponse(A, key, "STANDBY", 1000, std::nullopt, std::nullopt, 17018));
    EXPECT_EQ(ViewPromoterResponse(state), ViewPromoterResponse(A, key, 1000));

    // A height the next epoch cannot be counted from is refused rather than wrapped.
    const GenesisBlock last(2000, INT64_MAX - 5, "p", "h", "", "", 2, {}, 0);
    EXPECT_THROW(PromoterResponse::of(state, last, nullptr, 17000), std::overflow_error);
    EXPECT_EQ(PromoterResponse::of(state, last, nullptr, 5).getJoinsAtHeight(), INT64_MAX);
}

}  // namespace
}  // namespace velmora
