/*
 * Submits signed transfers through the RPC method table and checks what is answered, what lands in
 * the pool and how refusals are coded; fee estimates are checked at the end. A body is built and
 * signed once by the fixture, then sent in different parameter shapes or with one member altered.
 * Refusals are followed in stages: parameters that cannot be read, constraints that are broken,
 * intake rules, and the guard against a node that is still synchronizing. Tests that refuse bodies
 * finish by counting the pool, since a refused transaction must leave nothing behind.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/rpc/RpcWorld.h"
#include "velmora/api/TxRequestConverter.h"
#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/util/ChainSpec.h"

namespace velmora::test {
namespace {

class RpcSubmissionTest : public RpcWorld {
protected:
    // A transfer body as a wallet signs it: the hash and signature over the transaction its members convert to.
    std::string transferBody(int64_t nonce) {
        // The members are left as an open object without the closing brace, because the same text
        // is completed twice: first with "-" as hash and signature to build the draft, then with
        // the values that signing produced. Built from two different texts, the hash would cover
        // something other than the body sent.
        const std::string members = R"({"timestamp":)" + std::to_string(clock().nowMillis()) +
                                    R"(,"fee":0.01,"nonce":)" + std::to_string(nonce) + R"(,"senderAddress":")" +
                                    userKey().address() + R"(","senderPublicKey":")" + userKey().publicHex() +
                                    R"(","amount":2.5,"recipientAddress":")" + recipientKey().address() + R"(")";
        auto draft = TxRequestConverter::convert(
            TransferTxRequest::fromJson(Json::parse(members + R"(,"hash":"-","senderSignature":"-"})")));
        // Signing fills in both hash and signature on the draft, so they may be read from it only
        // after this call.
        Ledger::sign(*draft, userKey(), *ledger->ctx.chainSpec);
        return members + R"(,"hash":")" + draft->getHash() + R"(","senderSignature":")" + draft->getSignature() +
               R"("})";
    }
    int64_t pooled() { return ledger->ctx.uTransactionRepo->count(); }
};

TEST_P(RpcSubmissionTest, TheBodyMayBeNamedPositionalOrSpreadOutAndIsPooledOnce) {
    const std::string body = transferBody(0);
    const std::string hash = Json::parse(body).find("hash")->asString();
    // The three shapes are an object with a tx member, a one-element array, and the body itself as
    // the parameters object. The body is the same each time, so the answers must carry the same
    // hash.
    for (const std::string& params : {R"({"tx":)" + body + "}", "[" + body + "]", body}) {
        EXPECT_EQ(call("velmora_sendTransfer", params).write(), R"({"hash":")" + hash + R"(","status":"PENDING"})");
    }
    EXPECT_EQ(call("velmora_sendRawTransaction", R"({"type":"transfer","tx":)" + body + "}").write(),
              R"({"hash":")" + hash + R"(","status":"PENDING"})");
    // Four submissions were answered with PENDING, three in the loop and one raw, yet one row is
    // stored: sending a pooled transaction again succeeds without adding it.
    EXPECT_EQ(pooled(), 1);
    EXPECT_EQ(member(call("velmora_getTransactionByHash", "[\"" + hash + "\"]"), "status"), R"("PENDING")");

    // Once committed, the same submission is a rule broken.
    commitBlock();
    const RpcError again = fail("velmora_sendTransfer", "[" + body + "]");
    EXPECT_EQ(again.code, RpcErrors::REJECTED);
    EXPECT_EQ(again.message, "Transaction already handled");
}

TEST_P(RpcSubmissionTest, BodiesThatCannotBeReadOrBreakTheirConstraintsAreInvalidParams) {
    struct Case {
        const char* method;
        // An empty optional means the call has no parameters at all, while the text "null" is an
        // explicit null. Both must give the same message.
        std::optional<std::string> params;
        std::string message;
        std::string data;  // "" for none, "*" for the list of violations
    };
    const std::string body = transferBody(0);
    std::string objectNonce = body;
    // Nine is the length of the text "nonce":0, which is there because the body was made for nonce
    // 0. The result is still valid JSON, so the failure comes from reading the nonce as a number
    // and not from parsing.
    objectNonce.replace(objectNonce.find(R"("nonce":0)"), 9, R"("nonce":{"a":1})");
    // Some rows break two rules to fix the order of the checks: type "Transfer" with tx 5 is
    // refused for its type, so the type is looked at before tx. The type is also matched by case,
    // and a number such as 7 is read as the text '7'.
    const std::vector<Case> cases = {
        {"velmora_sendTransfer", std::nullopt, "Missing transaction", ""},
        {"velmora_sendTransfer", "null", "Missing transaction", ""},
        {"velmora_sendTransfer", "[" + body + ",1]", "Too many positional parameters (expected 1)", ""},
        {"velmora_sendExitValidator", "{}", "Invalid transaction", "*"},
        {"velmora_sendTransfer", R"({"tx":5})", "Invalid transaction", "*"},
        {"velmora_sendRawTransaction", R"({"type":"Transfer","tx":5})", "Unknown transaction type 'Transfer'", ""},
        {"velmora_sendRawTransaction", R"({"type":"transfer"})", "Missing parameter 'tx'", ""},
        {"velmora_sendRawTransaction", R"({"type":"transfer","tx":[1]})", "Parameter 'tx' must be an object", ""},
        {"velmora_sendRawTransaction", R"({"tx":{}})", "Missing parameter 'type'", ""},
        {"velmora_sendRawTransaction", R"({"type":{},"tx":{}})", "Parameter 'type' must be a string", ""},
        {"velmora_sendRawTransaction", R"({"type":7,"tx":{}})", "Unknown transaction type '7'", ""},
    };
    for (const Case& c : cases) {
        const RpcError e = fail(c.method, c.params);
        EXPECT_EQ(e.code, RpcErrors::INVALID_PARAMS) << c.method << " " << c.params.value_or("-");
        EXPECT_EQ(e.message, c.message) << c.method << " " << c.params.value_or("-");
        if (c.data.empty()) {
            EXPECT_FALSE(e.data) << c.params.value_or("-");
        }
        // The star only asks for an array here; the exact entries are compared after the loop.
        if (!c.data.empty()) {
            ASSERT_TRUE(e.data && e.data->isArray()) << c.params.value_or("-");
        }
    }
    // Every missing member is reported, sorted.
    const RpcError empty = fail("velmora_sendExitValidator", "{}");
    EXPECT_EQ(empty.data->write(), R"(["fee: must not be null","hash: must not be blank","nonce: must not be null",)"
                                   R"("senderAddress: must not be blank","senderPublicKey: must not be blank",)"
                                   R"("senderSignature: must not be blank","timestamp: must not be null",)"
                                   R"("validatorKey: must not be blank"])");
    const RpcError transfer = fail("velmora_sendTransfer", "{}");
    ASSERT_TRUE(transfer.data);
    std::vector<std::string> entries;
    for (const Json& entry : transfer.data->asArray()) entries.push_back(entry.asString());
    // The transfer list is checked for its order and for one entry, so a new constraint on
    // transfers does not break this test as long as the list stays sorted.
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
    EXPECT_NE(std::find(entries.begin(), entries.end(), "amount: must not be null"), entries.end());

    const RpcError malformed = fail("velmora_sendTransfer", "[" + objectNonce + "]");
    EXPECT_EQ(malformed.code, RpcErrors::INVALID_PARAMS);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message is left open except that it must stay on one line.
    EXPECT_EQ(malformed.message.rfind("Malformed transaction: ", 0), 0u) << malformed.message;
    EXPECT_EQ(malformed.message.find('\n'), std::string::npos);
    EXPECT_EQ(pooled(), 0);
}

TEST_P(RpcSubmissionTest, AdmissionRefusalsKeepTheirKindAndTheSyncGuardItsCode) {
    // Beyond the 64-bit units of the preimage: the client's error, not the node's.
    std::string tooLargeBody = transferBody(0);
    // Twelve is the length of "amount":2.5. With eight decimals the new amount is 10^19 units,
    // above the signed 64-bit maximum of about 9.22 x 10^18. Hash and signature no longer fit the
    // body either, but the range is what gets reported.
    tooLargeBody.replace(tooLargeBody.find(R"("amount":2.5)"), 12, R"("amount":100000000000)");
    const RpcError tooLarge = fail("velmora_sendTransfer", "[" + tooLargeBody + "]");
    EXPECT_EQ(tooLarge.code, RpcErrors::REJECTED);
    EXPECT_EQ(tooLarge.message, "Amount out of range");
    EXPECT_FALSE(tooLarge.data);

    // A typed intake check names its kind.
    const RpcError badNonce = fail("velmora_sendTransfer", fmt::format("[{}]", transferBody(7)));
    EXPECT_EQ(badNonce.code, RpcErrors::REJECTED);
    ASSERT_TRUE(badNonce.data) << badNonce.message;
    EXPECT_EQ(keys(*badNonce.data), "type");

    // The status is switched only now, because the refusals above have to get as far as the intake
    // checks. The next body is a valid one, which leaves the guard as the reason for its refusal.
    ledger->node.syncStatus.status = SyncStatus::PROCESSING;
    const std::string body = transferBody(0);
    const RpcError syncing = fail("velmora_sendTransfer", "[" + body + "]");
    EXPECT_EQ(syncing.code, RpcErrors::NOT_SYNCHRONIZED);
    EXPECT_EQ(syncing.message, "Node is synchronizing");
    EXPECT_EQ(pooled(), 0);
    // Reading still answers.
    EXPECT_EQ(member(call("velmora_getTransactionByHash", R"({"hash":"x"})"), "status"), R"("UNKNOWN")");
}

TEST_P(RpcSubmissionTest, FeeEstimatesFollowTheKind) {
    struct Case {
        const char* kind;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"transfer", R"({"kind":"transfer","fee":0.01,"rule":"minimum","feeMarket":false})"},
        {"token", R"({"kind":"token","fee":0.01,"rule":"minimum","feeMarket":false})"},
        {"exitValidator", R"({"kind":"exitValidator","fee":0.01,"rule":"minimum","feeMarket":false})"},
        {"registerValidator", R"({"kind":"registerValidator","fee":3,"rule":"exact","feeMarket":false})"},
        {"tokenCreate", R"({"kind":"tokenCreate","fee":5,"rule":"exact","feeMarket":false})"},
    };
    // The two exact fees come from the consensus settings, so they are set to distinct values, 3
    // and 5, before the calls. The other kinds keep the minimum of 0.01.
    consensus.setFeePromoterTx(Decimal::of(3));
    consensus.setFeeCreateTokenTx(Decimal::of(5));
    for (const Case& c : cases) {
        EXPECT_EQ(call("velmora_estimateFee", std::string("[\"") + c.kind + "\"]").write(), c.answer) << c.kind;
    }
    // Slashing is a transaction type that can be viewed, but it has no fee to estimate.
    EXPECT_EQ(fail("velmora_estimateFee", R"(["slashing"])").message, "Unknown fee kind 'slashing'");
    EXPECT_EQ(fail("velmora_estimateFee").message, "Missing parameter 'kind'");
}

VELMORA_INSTANTIATE_DB_TEST(RpcSubmissionTest);

}  // namespace
}  // namespace velmora::test
