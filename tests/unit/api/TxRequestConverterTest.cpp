/*
 * Checks how parsed JSON request bodies become unconfirmed transactions. Each test puts members
 * specific to one kind of transaction behind a shared set of signed fields, parses the result into
 * a request and hands it to TxRequestConverter::convert(). The tests cover values carried over
 * unchanged, defaults for absent token fields, the violations reported for missing fields, and
 * coin amounts or fees that do not fit a signed 64-bit count of units. The fields are placeholders
 * such as "abc", so conversion is expected to check neither hash nor signature.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/TxRequestConverter.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/AmountOutOfRangeException.h"

namespace velmora {
namespace {

// The members shared by all bodies, without braces, so that body() can append more. expectSigned()
// repeats these values, so change both together.
const char* const SIGNED = R"("timestamp":1800000000000,"fee":0.01,"nonce":3,"senderAddress":"0xsender",)"
                           R"("hash":"abc","senderSignature":"MEUC","senderPublicKey":"02ab")";

// `more` holds further members without a leading comma. The comma is added only when there is
// something to append, as a trailing one would not be valid JSON.
template <class Request>
Request body(const std::string& more) {
    return Request::fromJson(Json::parse("{" + std::string(SIGNED) + (more.empty() ? "" : "," + more) + "}"));
}

template <class Tx>
void expectSigned(const Tx& tx) {
    EXPECT_EQ(tx.getTimestamp(), 1800000000000);
    EXPECT_EQ(tx.getFee(), Decimal::of(1, 2)) << "the fee keeps the scale it was written with";
    EXPECT_EQ(tx.getNonce(), 3);
    EXPECT_EQ(tx.getSenderAddress(), "0xsender");
    EXPECT_EQ(tx.getHash(), "abc");
    EXPECT_EQ(tx.getSignature(), "MEUC");
    EXPECT_EQ(tx.getPublicKey(), "02ab");
}

// Returns the violation texts in the order they were reported, or an empty list if the conversion
// succeeds. An exception of another type is not caught and fails the test.
template <class Request>
std::vector<std::string> missing(const Request& request) {
    try {
        TxRequestConverter::convert(request);
    } catch (const ConstraintViolationException& e) {
        std::vector<std::string> out;
        for (const auto& v : e.violations()) out.push_back(v.text());
        return out;
    }
    return {};
}

TEST(TxRequestConverter, CarriesEveryValueOfEachKindUnchanged) {
    const auto transfer = TxRequestConverter::convert(
        body<TransferTxRequest>(R"("amount":1.50,"recipientAddress":"0xrecipient","data":"memo")"));
    expectSigned(*transfer);
    // Decimal::of() takes the digits and the scale, so 150 with scale 2 is 1.50.
    EXPECT_EQ(transfer->getAmount(), Decimal::of(150, 2));
    EXPECT_EQ(transfer->getRecipientAddress(), "0xrecipient");
    EXPECT_EQ(transfer->getData(), "memo");
    EXPECT_EQ(TxRequestConverter::convert(body<TransferTxRequest>(R"("amount":1,"recipientAddress":"r")"))->getData(),
              std::nullopt)
        << "an absent memo stays absent";

    const auto promoter =
        TxRequestConverter::convert(body<PromoterTxRequest>(R"("amount":2000,"validatorKey":"03node")"));
    expectSigned(*promoter);
    // The JSON member is called validatorKey, while the transaction exposes the value as its
    // promoter key.
    EXPECT_EQ(promoter->getPromoterKey(), "03node");
    EXPECT_EQ(promoter->getAmount(), Decimal::of(2000));

    const auto exit = TxRequestConverter::convert(body<ExitPromoterTxRequest>(R"("validatorKey":"03node")"));
    expectSigned(*exit);
    EXPECT_EQ(exit->getPromoterKey(), "03node");
}

TEST(TxRequestConverter, FillsTheTokenDefaultsAndKeepsOptionalAmountsAbsent) {
    // Holds the expected results next to the JSON members. Absent text fields become empty strings
    // and absent decimals 0, while an absent cap or amount stays nullopt and so differs from a
    // given 0.
    struct Case {
        const char* name;
        const char* members;
        int op;
        const char* tokenId;
        const char* symbol;
        const char* tokenName;
        int decimals;
        std::optional<BigInt> cap;
        std::optional<BigInt> amount;
    };
    const Case cases[] = {
        {"a CREATE without tokenId", R"("op":0,"symbol":"VLM","name":"Velmora","decimals":2,"cap":1000)", 0, "", "VLM",
         "Velmora", 2, BigInt(1000), std::nullopt},
        {"a MINT without symbol, name and decimals", R"("op":1,"tokenId":"tok","amount":5)", 1, "tok", "", "", 0,
         std::nullopt, BigInt(5)},
        {"an unknown operation", R"("op":7)", 7, "", "", "", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tx = TxRequestConverter::convert(body<TokenTxRequest>(c.members));
        expectSigned(*tx);
        // Operation 7 is carried over like the others: the converter does not judge whether an
        // operation exists.
        EXPECT_EQ(tx->getOp(), c.op);
        EXPECT_EQ(tx->getTokenId(), c.tokenId);
        EXPECT_EQ(tx->getSymbol(), c.symbol);
        EXPECT_EQ(tx->getName(), c.tokenName);
        EXPECT_EQ(tx->getDecimals(), c.decimals);
        EXPECT_EQ(tx->getCap(), c.cap);
        EXPECT_EQ(tx->getAmount(), c.amount);
        EXPECT_EQ(tx->getRecipient(), std::nullopt);
    }
}

TEST(TxRequestConverter, RefusesABodyLackingWhatTheTransactionNeeds) {
    // An empty request reports all its missing fields at once, in this order. The recipient
    // address is not among them, so a transfer without one is not refused for that.
    EXPECT_EQ(missing(TransferTxRequest{}),
              (std::vector<std::string>{"timestamp: must not be null", "fee: must not be null",
                                        "nonce: must not be null", "hash: must not be null",
                                        "senderAddress: must not be null", "senderSignature: must not be null",
                                        "senderPublicKey: must not be null", "amount: must not be null"}));
    EXPECT_EQ(missing(body<TransferTxRequest>(R"("recipientAddress":"r")")),
              (std::vector<std::string>{"amount: must not be null"}));
    EXPECT_EQ(missing(body<PromoterTxRequest>(R"("amount":1)")),
              (std::vector<std::string>{"validatorKey: must not be null"}));
    EXPECT_EQ(missing(body<ExitPromoterTxRequest>("")), (std::vector<std::string>{"validatorKey: must not be null"}));
    EXPECT_EQ(missing(body<TokenTxRequest>("")), (std::vector<std::string>{"op: must not be null"}));
    TokenTxRequest noSender = body<TokenTxRequest>(R"("op":0)");
    // The shared members always contain a sender, so it is removed after parsing. `op` is present,
    // which leaves the sender as the only violation.
    noSender.senderAddress.reset();
    EXPECT_EQ(missing(noSender), (std::vector<std::string>{"senderAddress: must not be null"}));
}

TEST(TxRequestConverter, RefusesAmountsWhoseUnitsDoNotFitSixtyFourBits) {
    // 2^63 - 1 units of 10^-8 is 92233720368.54775807.
    struct Case {
        const char* members;
        bool fits;
    };
    // The range is that of a signed 64-bit integer, -2^63 to 2^63 - 1, so it reaches one unit
    // further below zero: 92233720368.54775808 is refused as a positive amount and accepted as a
    // negative one.
    const Case transfers[] = {
        {R"("amount":92233720368.54775807)", true},
        {R"("amount":92233720368.54775808)", false},
        {R"("amount":-92233720368.54775808)", true},
        {R"("amount":1000000000000000000000)", false},
    };
    for (const auto& c : transfers) {
        SCOPED_TRACE(c.members);
        const auto request = body<TransferTxRequest>(std::string(c.members) + R"(,"recipientAddress":"r")");
        if (c.fits) {
            EXPECT_NO_THROW(TxRequestConverter::convert(request));
        } else {
            EXPECT_THROW(TxRequestConverter::convert(request), AmountOutOfRangeException);
        }
    }
    auto bigFee = body<ExitPromoterTxRequest>(R"("validatorKey":"k")");
    // Replaces the shared fee of 0.01 after parsing. This request has no amount, so only the fee
    // can cause the refusal.
    bigFee.fee = Decimal::parse("92233720368.54775808");
    try {
        TxRequestConverter::convert(bigFee);
        // Reached only if convert() did not throw. The try block is used instead of EXPECT_THROW
        // so that the message can be compared too.
        FAIL() << "converted";
    } catch (const AmountOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Amount out of range");
    }
    // The token amount has 30 digits, far beyond 64 bits, and must still convert because it is
    // kept as a big integer.
    auto tokenFee = body<TokenTxRequest>(R"("op":1,"amount":123456789012345678901234567890)");
    EXPECT_NO_THROW(TxRequestConverter::convert(tokenFee)) << "token amounts are not coin units";
    // 10^12 coins are 10^20 units, above the limit of about 9.22 * 10^18. The fee of a token
    // transaction is in coins and keeps that limit.
    tokenFee.fee = Decimal::parse("1E+12");
    EXPECT_THROW(TxRequestConverter::convert(tokenFee), AmountOutOfRangeException);
    // 10^11 coins are 10^19 units, just over the limit, here written with an exponent in the JSON
    // itself.
    auto promoter = body<PromoterTxRequest>(R"("amount":1E+11,"validatorKey":"k")");
    EXPECT_THROW(TxRequestConverter::convert(promoter), AmountOutOfRangeException);
}

}  // namespace
}  // namespace velmora
