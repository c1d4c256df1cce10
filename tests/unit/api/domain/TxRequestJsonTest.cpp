/*
 * Checks how transaction request bodies are read from JSON, compared and printed. Text is parsed
 * into a Json value, fromJson turns that into a request whose members may stay unset, and the
 * result is compared member by member or by its toString form. Refused input is observed as a
 * JsonException, whose message is part of the contract for transfers.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/api/domain/ExitPromoterTxRequest.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TokenTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"

namespace velmora {
namespace {

// Returns the refusal message, or "read" when the body is accepted, so a case that wrongly
// succeeds shows up as a plain text mismatch. Other exception types are not caught and fail the
// test.
std::string readError(const std::string& body) {
    try {
        TransferTxRequest::fromJson(Json::parse(body));
    } catch (const JsonException& e) {
        return e.what();
    }
    return "read";
}

TEST(TxRequestJson, ReadsATransferKeepingDecimalDigitsAndScale) {
    const auto r = TransferTxRequest::fromJson(Json::parse(
        R"({"timestamp":1800000000000,"fee":0.010,"nonce":"7","hash":"h","senderAddress":"s",)"
        R"("senderSignature":"sig","senderPublicKey":"02ab","amount":1.50,"recipientAddress":"r","data":"memo",)"
        R"("unknown":{"ignored":[1,2]}})"));
    EXPECT_EQ(r.timestamp, 1800000000000);
    // Decimal::of takes the unscaled digits and the scale: 10 with scale 3 is 0.010, and 150 with
    // scale 2 is 1.50.
    EXPECT_EQ(r.fee, Decimal::of(10, 3)) << "0.010 keeps three fraction digits";
    EXPECT_EQ(r.nonce, 7) << "an integer written as a JSON string";
    EXPECT_EQ(r.hash, "h");
    EXPECT_EQ(r.senderAddress, "s");
    EXPECT_EQ(r.senderSignature, "sig");
    EXPECT_EQ(r.senderPublicKey, "02ab");
    EXPECT_EQ(r.amount, Decimal::of(150, 2));
    EXPECT_EQ(r.recipientAddress, "r");
    EXPECT_EQ(r.data, "memo");
    EXPECT_EQ(r.toString(),
              "TransferTxRequest[timestamp=1800000000000, fee=0.010, nonce=7, hash=h, senderAddress=s, "
              "senderSignature=sig, senderPublicKey=02ab, amount=1.50, recipientAddress=r, data=memo]");
}

TEST(TxRequestJson, AbsentNullAndOtherCaseNamesLeaveMembersUnset) {
    // Names match by exact case, so "Fee" and "HASH" count as unknown members and are ignored. An
    // explicit null reads the same as an absent member.
    const auto r = TransferTxRequest::fromJson(Json::parse(R"({"timestamp":null,"Fee":1,"HASH":"x","data":null})"));
    EXPECT_EQ(r, TransferTxRequest{});
    EXPECT_EQ(TokenTxRequest::fromJson(Json::parse("{}")), TokenTxRequest{});
    EXPECT_EQ(PromoterTxRequest::fromJson(Json::parse("{}")), PromoterTxRequest{});
    EXPECT_EQ(ExitPromoterTxRequest::fromJson(Json::parse("{}")), ExitPromoterTxRequest{});
}

TEST(TxRequestJson, ScalarsAreTakenAsTextForTextMembers) {
    const auto r = TransferTxRequest::fromJson(Json::parse(R"({"data":12.50,"hash":true})"));
    // The number keeps the text it was written with, including the final zero.
    EXPECT_EQ(r.data, "12.50");
    EXPECT_EQ(r.hash, "true");
}

TEST(TxRequestJson, RefusesValuesThatAreNotOfTheMembersTypeOrRange) {
    struct Case {
        const char* body;
        const char* error;
    };
    // Whole numbers are judged by how they are written: 1e3 is refused although it equals 1000.
    // The two out of range values lie one step beyond the int64_t limits, 9223372036854775807 and
    // -9223372036854775808.
    const Case cases[] = {
        {R"({"nonce":{}})", "Cannot read member 'nonce': an array or object is not a value of this member"},
        {R"({"data":[]})", "Cannot read member 'data': an array or object is not a value of this member"},
        {R"({"fee":"abc"})", "Cannot read member 'fee': not a decimal number"},
        {R"({"fee":true})", "Cannot read member 'fee': not a number"},
        {R"({"amount":"1e99999"})", "Cannot read member 'amount': not a decimal number"},
        {R"({"timestamp":"12x"})", "Cannot read member 'timestamp': not a whole number"},
        {R"({"timestamp":1.5})", "Cannot read member 'timestamp': not a whole number"},
        {R"({"nonce":1e3})", "Cannot read member 'nonce': not a whole number"},
        {R"({"nonce":false})", "Cannot read member 'nonce': not a number"},
        {R"({"nonce":9223372036854775808})", "Cannot read member 'nonce': out of range"},
        {R"({"timestamp":-9223372036854775809})", "Cannot read member 'timestamp': out of range"},
        {R"([1])", "TransferTxRequest must be a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string error = readError(c.body);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    // The lowest int64_t value itself is accepted, which fixes the lower limit exactly.
    EXPECT_EQ(TransferTxRequest::fromJson(Json::parse(R"({"nonce":-9223372036854775808})")).nonce, INT64_MIN);
}

TEST(TxRequestJson, ReadsTokenOperationFieldsInTheirOwnRanges) {
    // The op value is the lowest an int8_t holds, and cap has 39 digits, far more than 64 bits can
    // carry, so it must never pass through a machine integer.
    const auto r = TokenTxRequest::fromJson(
        Json::parse(R"({"op":-128,"decimals":"18","cap":123456789012345678901234567890123456789,)"
                    R"("amount":"-5","tokenId":"t","symbol":"S","name":"N","recipient":"0xr"})"));
    EXPECT_EQ(r.op, int8_t{-128});
    EXPECT_EQ(r.decimals, 18);
    EXPECT_EQ(r.cap, BigInt("123456789012345678901234567890123456789"));
    EXPECT_EQ(r.amount, BigInt(-5)) << "a negative amount is read; the structure check refuses it";
    EXPECT_EQ(r.tokenId, "t");
    EXPECT_EQ(r.recipient, "0xr");

    // 128 is one above the int8_t maximum, and 255 must not wrap round to -1. 2147483648 is one
    // above the int32_t maximum. Fractions and exponents are refused for big integers too.
    const char* refused[] = {R"({"op":128})",  R"({"op":255})",  R"({"decimals":2147483648})",
                             R"({"cap":1.5})", R"({"cap":1E3})", R"({"amount":"12a"})",
                             R"({"op":"x"})",  R"({"cap":[]})"};
    for (const char* body : refused) {
        EXPECT_THROW(TokenTxRequest::fromJson(Json::parse(body)), JsonException) << body;
    }
    // The length limit counts significant digits: 401 nines are refused, while 500 zeros followed
    // by a 7 have one significant digit and read as 7.
    const std::string huge = R"({"cap":)" + std::string(401, '9') + "}";
    EXPECT_THROW(TokenTxRequest::fromJson(Json::parse(huge)), JsonException);
    const std::string padded = R"({"cap":")" + std::string(500, '0') + R"(7"})";
    EXPECT_EQ(TokenTxRequest::fromJson(Json::parse(padded)).cap, BigInt(7)) << "leading zeros are not digits";
    // A parser that guesses the base from the prefix would read "010" as 8.
    EXPECT_EQ(TokenTxRequest::fromJson(Json::parse(R"({"cap":"010","amount":"-010"})")).cap, BigInt(10))
        << "a leading zero does not make the text octal";
    EXPECT_EQ(TokenTxRequest::fromJson(Json::parse(R"({"amount":"-010"})")).amount, BigInt(-10));
}

TEST(TxRequestJson, BodiesCompareByEveryMemberAndDecimalScale) {
    PromoterTxRequest a;
    a.amount = Decimal::parse("2000");
    a.validatorKey = "02k";
    PromoterTxRequest b = a;
    EXPECT_EQ(a, b);
    b.amount = Decimal::parse("2000.0");
    EXPECT_NE(a, b) << "same value, other scale";
    // Resetting b leaves the nonce as the only difference, so the next check shows that an unset
    // nonce and a nonce of 0 are unequal.
    b = a;
    b.nonce = 0;
    EXPECT_NE(a, b);
    // Unset members print as null, and the amount prints with its own scale.
    EXPECT_EQ(a.toString(),
              "PromoterTxRequest[timestamp=null, fee=null, nonce=null, senderAddress=null, amount=2000, "
              "validatorKey=02k, hash=null, senderSignature=null, senderPublicKey=null]");
}

}  // namespace
}  // namespace velmora
