/*
 * Builds transactions of several kinds in memory, wraps them in their REST response views and
 * compares the written JSON character by character, so member order and number spelling are
 * checked as well as values. Expected texts are put together from a shared prefix, which ends
 * after the block hash, and a tail that each test adds. Pending and confirmed forms of one kind go
 * through the same view class and differ in the prefix by a null or filled block hash; transfers
 * additionally need a receipt once confirmed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velmora/api/rest/TxViews.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/ReceiptResult.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"

namespace velmora::test {
namespace {

const std::string HASH(64, 'a');
const std::string BLOCK_HASH(64, 'b');
const std::string SENDER = "0x1111111111111111111111111111111111111111";
const std::string RECIPIENT = "0x2222222222222222222222222222222222222222";
const std::string KEY = "02" + std::string(64, 'c');
// The prefix builder spells this number out as literal text, so the two have to be changed
// together.
constexpr int64_t TS = 1'800'000'000'000;

// Gives confirmed transactions the block whose hash the views write. It differs from the
// transaction hash, so a view that mixed up the two would fail the comparison.
std::shared_ptr<const MainBlock> block() {
    auto b = std::make_shared<MainBlock>(TS, 5, "", BLOCK_HASH, "", KEY, "t", "s", "r");
    return b;
}

// The members every view starts with, as a JSON text prefix.
std::string head(const std::string& fee, bool confirmed) {
    // The text stops without a closing brace, so each caller continues with a comma and its own
    // members. The fee is passed as text because its exact spelling matters: "0E-8" and "0" are
    // different expectations.
    return R"({"timestamp":1800000000000,"fee":)" + fee + R"(,"senderAddress":")" + SENDER +
           R"(","senderSignature":"c2ln","senderPublicKey":")" + KEY + R"(","hash":")" + HASH + R"(","blockHash":)" +
           (confirmed ? "\"" + BLOCK_HASH + "\"" : std::string("null"));
}

// Lines pass through Receipt::generateResult instead of being handed to the view directly, so the
// views show them as the receipt holds them. This is why an amount given as 1 is expected back as
// 1.00000000.
Receipt receiptOf(const std::vector<ReceiptResult>& lines) {
    return Receipt(HASH, Receipt::generateResult(lines), "r", nullptr);
}

// A pending transfer has no receipt, so its results are null while its status is already true.
// With a receipt, the results are an array, empty if there are no lines.
TEST(TransferTxResponseTest, PendingAndConfirmedForms) {
    UnconfirmedTransferTx pending(TS, Decimal::parse("0.01"), SENDER, HASH, "c2ln", KEY, Decimal::parse("1.5"),
                                  RECIPIENT, std::nullopt);
    pending.setNonce(3);
    EXPECT_EQ(TransferTxResponse(pending).toJson().write(),
              head("0.01", false) + R"(,"status":true,"amount":1.5,"recipientAddress":")" + RECIPIENT +
                  R"(","data":null,"results":null,"nonce":3})");

    // The amount has 8 decimals and the digits 10, which is written in scientific form as 1.0E-7,
    // keeping the trailing zero. The zero fee keeps its scale in the same way, as 0E-8.
    TransferTx confirmed(TS, Decimal::parse("0E-8"), SENDER, HASH, "c2ln", KEY, Decimal::parse("0.00000010"), RECIPIENT,
                         "rent", block());
    confirmed.setNonce(4);
    struct Case {
        std::vector<ReceiptResult> lines;
        std::string status;
        std::string results;
    };
    // The status follows the lines: no lines or a line without an error give true, and a line that
    // carries an error gives false.
    const std::vector<Case> cases = {
        {{}, "true", "[]"},
        {{ReceiptResult(SENDER, RECIPIENT, Decimal::parse("0.00000010"))},
         "true",
         R"([{"from":")" + SENDER + R"(","to":")" + RECIPIENT + R"(","amount":1.0E-7,"data":null,"error":null}])"},
        {{ReceiptResult(SENDER, RECIPIENT, Decimal::parse("1"), std::nullopt, std::string("Insufficient funds"))},
         "false",
         R"([{"from":")" + SENDER + R"(","to":")" + RECIPIENT +
             R"(","amount":1.00000000,"data":null,"error":"Insufficient funds"}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferTxResponse(confirmed, receiptOf(c.lines)).toJson().write(),
                  head("0E-8", true) + R"(,"status":)" + c.status + R"(,"amount":1.0E-7,"recipientAddress":")" +
                      RECIPIENT + R"(","data":"rent","results":)" + c.results + R"(,"nonce":4})");
    }
}

// Each transaction is built with the token id "tok", yet for op 0 the view is expected to write
// the transaction hash in its place. The other ops keep "tok", including 7, which has no name and
// is shown as UNKNOWN(7).
TEST(TokenTxResponseTest, ACreationIsIdentifiedByItsOwnHash) {
    // Far beyond the 64-bit range, so the amount comes out right only if it stays a big integer up
    // to the JSON text.
    const BigInt big = BigInt(1) * BigInt("100000000000000000000000000000000000000");
    struct Case {
        int8_t op;
        std::string opName;
        std::string tokenId;
    };
    const Case cases[] = {{0, "CREATE", HASH}, {1, "MINT", "tok"}, {4, "TRANSFER", "tok"}, {7, "UNKNOWN(7)", "tok"}};
    for (const auto& c : cases) {
        // std::to_string promotes the int8_t to int, so the op is written as a number and not as a
        // character.
        const std::string own = R"(,"op":)" + std::to_string(c.op) + R"(,"opName":")" + c.opName + R"(","tokenId":")" +
                                c.tokenId + R"(","symbol":"VLM","name":"Velmora","decimals":2,"cap":null,"amount":)" +
                                big.str() + R"(,"recipient":null})";
        TokenTx confirmed(TS, Decimal::parse("5.00000000"), SENDER, HASH, "c2ln", KEY, c.op, "tok", "VLM", "Velmora", 2,
                          std::nullopt, big, std::nullopt, block());
        EXPECT_EQ(TokenTxResponse(confirmed).toJson().write(), head("5.00000000", true) + own) << c.opName;
        UnconfirmedTokenTx pending(TS, Decimal::parse("5.00000000"), SENDER, HASH, "c2ln", KEY, c.op, "tok", "VLM",
                                   "Velmora", 2, std::nullopt, big, std::nullopt);
        EXPECT_EQ(TokenTxResponse(pending).toJson().write(), head("5.00000000", false) + own) << c.opName;
    }
}

// Registrations carry an amount after the node key, while exits end with the node key. Both kinds
// write the same tail whether pending or confirmed.
TEST(ValidatorTxResponseTest, TheKeyIsWrittenAsNodeKey) {
    PromoterTx registration(TS, Decimal::parse("1.00000000"), SENDER, HASH, "c2ln", KEY, KEY,
                            Decimal::parse("10.00000000"), block());
    EXPECT_EQ(PromoterTxResponse(registration).toJson().write(),
              head("1.00000000", true) + R"(,"nodeKey":")" + KEY + R"(","amount":10.00000000})");
    UnconfirmedPromoterTx pendingRegistration(TS, Decimal::parse("1.00000000"), SENDER, HASH, "c2ln", KEY, KEY,
                                              Decimal::parse("10.00000000"));
    EXPECT_EQ(PromoterTxResponse(pendingRegistration).toJson().write(),
              head("1.00000000", false) + R"(,"nodeKey":")" + KEY + R"(","amount":10.00000000})");

    ExitPromoterTx exit(TS, Decimal::parse("1.00000000"), SENDER, HASH, "c2ln", KEY, KEY, block());
    EXPECT_EQ(ExitPromoterTxResponse(exit).toJson().write(),
              head("1.00000000", true) + R"(,"nodeKey":")" + KEY + "\"}");
    UnconfirmedExitPromoterTx pendingExit(TS, Decimal::parse("1.00000000"), SENDER, HASH, "c2ln", KEY, KEY);
    EXPECT_EQ(ExitPromoterTxResponse(pendingExit).toJson().write(),
              head("1.00000000", false) + R"(,"nodeKey":")" + KEY + "\"}");
}

// The reward keeps the eight decimals it was built with, and a receipt without lines is written
// with an empty array, not null.
TEST(RewardAndReceiptResponseTest, CopyTheStoredValues) {
    RewardTx reward(TS, Decimal::parse("0E-8"), SENDER, HASH, "c2ln", KEY, Decimal::parse("12.50000000"), RECIPIENT,
                    block());
    EXPECT_EQ(RewardTxResponse(reward).toJson().write(),
              head("0E-8", true) + R"(,"reward":12.50000000,"recipientAddress":")" + RECIPIENT + "\"}");
    EXPECT_EQ(ReceiptResponse(receiptOf({})).toJson().write(), R"({"transactionHash":")" + HASH + R"(","results":[]})");
}

}  // namespace
}  // namespace velmora::test
