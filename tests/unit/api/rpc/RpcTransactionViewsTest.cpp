/*
 * Checks how transactions are shown over RPC and how waiting for their finality ends. Lookups by
 * hash go through the method table against transactions that were really pended and committed. The
 * kinds that are hard to produce that way are built in memory and given straight to the view
 * function, so they have neither block nor receipt. Member lists are compared as one text, which
 * makes the order of members part of what is tested. For waiting, the tests take the poll itself,
 * move a fixed clock and run the looks by hand, so no real time passes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/rpc/RpcWorld.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/repo/UTransferTransactionRepo.h"
#include "velmora/util/TokenOp.h"

namespace velmora::test {
namespace {

class RpcTransactionViewsTest : public RpcWorld {
protected:
    // Fills in the members that the kinds have in common and returns the same object under its own
    // type, so the caller can go on with the setters of that kind. No key is involved: the
    // signature is a fixed text, which is enough for a view but not for submitting.
    template <class T>
    static std::shared_ptr<T> signedBy(std::shared_ptr<T> tx, const std::string& hash) {
        tx->setTimestamp(GENESIS_TS + 500);
        tx->setFee(Decimal::parse("0.01000000"));
        tx->setNonce(3);
        tx->setSenderAddress(userKey().address());
        tx->setPublicKey(userKey().publicHex());
        tx->setSignature("c2ln");
        tx->setHash(hash);
        return tx;
    }
};

// The members that open a view, in the order they are written. Confirmed views continue with the
// block members, then those of the kind, then the receipt; pending views go directly to those of
// the kind.
constexpr const char* HEAD = "hash,type,status,timestamp,fee,nonce,senderAddress,senderPublicKey,senderSignature";

TEST_P(RpcTransactionViewsTest, AConfirmedTransferIsFinalWithItsBlockAndReceipt) {
    const auto sent = ledger->pendTransfer(userKey(), 0, "2.5");
    const auto block = commitBlock();
    const Json view = call("velmora_getTransactionByHash", R"({"hash":")" + sent->getHash() + R"("})");
    EXPECT_EQ(keys(view), std::string(HEAD) + ",blockHash,blockHeight,amount,recipientAddress,data,receipt");
    EXPECT_EQ(member(view, "type"), R"("transfer")");
    EXPECT_EQ(member(view, "status"), R"("FINAL")");
    EXPECT_EQ(member(view, "fee"), "0.01000000");
    // The amount was given as 2.5 and is shown with eight decimals, so the view writes the stored
    // scale and does not shorten it.
    EXPECT_EQ(member(view, "amount"), "2.50000000");
    EXPECT_EQ(member(view, "blockHash"), Json::string(block->getHash()).write());
    EXPECT_EQ(member(view, "blockHeight"), std::to_string(block->getHeight()));
    // A transfer without a memo still has its data member, with null.
    EXPECT_EQ(member(view, "data"), "null");
    // Must be an assertion that stops the test, because the following lines read inside the
    // receipt.
    ASSERT_TRUE(view.find("receipt")->isObject());
    EXPECT_EQ(keys(*view.find("receipt")), "successful,results");
    EXPECT_EQ(member(*view.find("receipt"), "successful"), "true");

    // The confirmed store is searched first, even when the pool still holds the same hash.
    ledger->ctx.uTransferTransactionRepo->save(*sent);
    EXPECT_EQ(member(call("velmora_getTransactionByHash", "[\"" + sent->getHash() + "\"]"), "status"), R"("FINAL")");
}

TEST_P(RpcTransactionViewsTest, APendingTransferHasNoBlockMembersAndAnUnknownHashIsEchoed) {
    const auto sent = ledger->pendTransfer(userKey(), 0, "2.5");
    // The additional named member is there to show that unknown names are ignored.
    const Json view = call("velmora_getTransactionByHash", R"({"hash":")" + sent->getHash() + R"(","extra":1})");
    EXPECT_EQ(keys(view), std::string(HEAD) + ",amount,recipientAddress,data");
    EXPECT_EQ(member(view, "status"), R"("PENDING")");

    std::string upper = sent->getHash();
    // The cast to unsigned char is needed because toupper is undefined for negative values. The
    // upper-case hash is not found, so the lookup distinguishes case, and it is echoed as the
    // caller wrote it.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(call("velmora_getTransactionByHash", R"({"hash":")" + upper + R"("})").write(),
              R"({"hash":")" + upper + R"(","status":"UNKNOWN"})");
    // An absent name, an explicit null and an empty array all count as missing.
    for (const char* params : {"{}", R"({"hash":null})", "[]"}) {
        const RpcError e = fail("velmora_getTransactionByHash", params);
        EXPECT_EQ(e.code, RpcErrors::INVALID_PARAMS) << params;
        EXPECT_EQ(e.message, "Missing parameter 'hash'") << params;
    }
}

TEST_P(RpcTransactionViewsTest, EachKindShowsItsOwnMembersInOrder) {
    auto transfer = signedBy(std::make_shared<TransferTx>(), "h-transfer");
    // Very small values are written with an exponent: 99 units at scale 8 have their first digit
    // at 10^-7 and are shown as 9.9E-7, whereas the fee 0.01000000 stays in plain form.
    transfer->setAmount(Decimal::parse("0.00000099"));
    transfer->setRecipientAddress(recipientKey().address());
    transfer->setData("rent");
    auto create = signedBy(std::make_shared<TokenTx>(), "h-create");
    create->setOp(TokenOp::CREATE);
    // A create operation defines the token, so the view shows the transaction's own hash as
    // tokenId and not this value. A mint refers to an existing token and shows the id it was
    // given.
    create->setTokenId("ignored");
    create->setSymbol("VLM");
    // With 39 digits the cap is far beyond 64 bits; it has to appear in full as a JSON number,
    // without rounding or an exponent.
    create->setCap(BigInt("123456789012345678901234567890123456789"));
    auto mint = signedBy(std::make_shared<TokenTx>(), "h-mint");
    mint->setOp(TokenOp::MINT);
    mint->setTokenId("tok-1");
    mint->setAmount(BigInt(7));
    auto odd = signedBy(std::make_shared<TokenTx>(), "h-odd");
    // An operation code without a name must not make the view fail; it is shown as UNKNOWN with
    // the code.
    odd->setOp(9);
    auto promoter = signedBy(std::make_shared<PromoterTx>(), "h-promoter");
    promoter->setPromoterKey(keyB().publicHex());
    promoter->setAmount(Decimal::parse("2000.00000000"));
    auto exit = signedBy(std::make_shared<ExitPromoterTx>(), "h-exit");
    exit->setPromoterKey(keyB().publicHex());
    auto reward = signedBy(std::make_shared<RewardTx>(), "h-reward");
    reward->setReward(Decimal::parse("10.00000000"));
    reward->setRecipientAddress(keyA().address());
    auto slashing = signedBy(std::make_shared<SlashingTx>(), "h-slashing");
    // A zero keeps its scale of 8 as well and is therefore written as 0E-8.
    slashing->setFee(Decimal::parse("0E-8"));
    slashing->setOffenderPublicKey(keyC().publicHex());
    slashing->setSlot(42);

    struct Case {
        std::shared_ptr<Transaction> tx;
        const char* type;
        const char* members;
        // Only the values worth checking for the kind; the complete list of member names is
        // compared separately.
        std::vector<std::pair<const char*, std::string>> values;
    };
    const std::string tail = ",receipt";
    const std::vector<Case> cases = {
        {transfer, "transfer", ",amount,recipientAddress,data", {{"amount", "9.9E-7"}, {"data", R"("rent")"}}},
        {create,
         "token",
         ",op,tokenId,symbol,name,decimals,cap,amount,recipient",
         {{"op", R"("CREATE")"},
          {"tokenId", R"("h-create")"},
          {"cap", "123456789012345678901234567890123456789"},
          {"amount", "null"}}},
        {mint,
         "token",
         ",op,tokenId,symbol,name,decimals,cap,amount,recipient",
         {{"op", R"("MINT")"}, {"tokenId", R"("tok-1")"}, {"amount", "7"}, {"cap", "null"}}},
        {odd, "token", ",op,tokenId,symbol,name,decimals,cap,amount,recipient", {{"op", R"x("UNKNOWN(9)")x"}}},
        {promoter, "registerValidator", ",validatorKey,amount", {{"amount", "2000.00000000"}}},
        {exit, "exitValidator", ",validatorKey", {}},
        {reward, "reward", ",amount,recipientAddress", {{"amount", "10.00000000"}}},
        {slashing, "slashing", ",offenderKey,slot", {{"fee", "0E-8"}, {"slot", "42"}}},
    };
    for (const Case& c : cases) {
        // The view function is called directly because these objects were never stored and could
        // not be found by hash.
        const Json view = service->txView(*c.tx);
        EXPECT_EQ(keys(view), std::string(HEAD) + ",blockHash,blockHeight" + c.members + tail) << c.type;
        EXPECT_EQ(member(view, "type"), Json::string(c.type).write());
        // Without a block or a receipt, the members are there with null.
        EXPECT_EQ(member(view, "blockHash"), "null") << c.type;
        EXPECT_EQ(member(view, "receipt"), "null") << c.type;
        for (const auto& [name, value] : c.values) EXPECT_EQ(member(view, name), value) << c.type << " " << name;
    }

    // A pending slashing report shows nothing of the offence; a pending token operation its token members.
    auto pendingSlashing =
        std::make_shared<UnconfirmedSlashingTx>(GENESIS_TS, Decimal::parse("0E-8"), userKey().address(), "h-ps", "sig",
                                                userKey().publicHex(), keyC().publicHex(), 42, 1, "a", "b", "c", "d");
    // The list must equal the common head exactly, so offender and slot are left out although the
    // object holds them.
    EXPECT_EQ(keys(service->txView(*pendingSlashing)), HEAD);
    auto pendingCreate = std::make_shared<UnconfirmedTokenTx>();
    pendingCreate->setHash("h-pc");
    pendingCreate->setOp(TokenOp::CREATE);
    const Json pendingView = service->txView(*pendingCreate);
    EXPECT_EQ(keys(pendingView), std::string(HEAD) + ",op,tokenId,symbol,name,decimals,cap,amount,recipient");
    // The rule for a create operation holds before confirmation too: the token id is the
    // transaction's hash.
    EXPECT_EQ(member(pendingView, "tokenId"), R"("h-pc")");
}

TEST_P(RpcTransactionViewsTest, WaitingEndsOnFinalityOrAtTheDeadline) {
    const auto pending = ledger->pendTransfer(userKey(), 0, "1");
    const std::string hash = pending->getHash();

    // A wait that cannot outlast its first look answers at once, with timedOut.
    for (const char* timeout : {"-5", "0"}) {
        const Json answer = call("velmora_waitForFinality", "[\"" + hash + "\"," + timeout + "]");
        EXPECT_EQ(member(answer, "status"), R"("PENDING")") << timeout;
        EXPECT_EQ(member(answer, "timedOut"), "true") << timeout;
    }
    // An unknown hash is waited for like a pending one, so running out of time is reported and not
    // an error.
    const Json unknown = call("velmora_waitForFinality", R"({"hash":"nope","timeoutMs":0})");
    EXPECT_EQ(unknown.write(), R"({"hash":"nope","status":"UNKNOWN","timedOut":true})");

    // The deadline is capped at 60 s: a look before it waits on, a look at it ends the wait.
    struct Case {
        const char* timeout;
        int64_t deadline;
    };
    // 120000 is cut to the cap of 60000, a number inside a string is accepted, and null gives the
    // default of 30000.
    for (const Case& c : {Case{"120000", 60000}, Case{R"("1000")", 1000}, Case{"null", 30000}}) {
        const int64_t start = clock().nowMillis();
        // Takes the raw result, which holds the unfinished poll, so that the test decides when a
        // look happens.
        RpcResult r = result("velmora_waitForFinality", R"({"hash":")" + hash + R"(","timeoutMs":)" + c.timeout + "}");
        ASSERT_TRUE(r.poll) << c.timeout;
        EXPECT_EQ(r.poll->intervalMillis, VelmoraRpcService::WAIT_POLL_MS);
        // One millisecond before the deadline the look must still give nothing; exactly at the
        // deadline it must answer. The pair fixes the comparison at the boundary.
        clock().setFixed(start + c.deadline - 1);
        EXPECT_FALSE(r.poll->look()) << c.timeout;
        clock().setFixed(start + c.deadline);
        const auto last = r.poll->look();
        ASSERT_TRUE(last) << c.timeout;
        EXPECT_EQ(member(*last, "timedOut"), "true") << c.timeout;
        // Sets the clock back so that the next case, and the wait after the loop, start from the
        // same time.
        clock().setFixed(start);
    }

    // A block committed between two looks is seen by the next one, which answers without timedOut.
    RpcResult r = result("velmora_waitForFinality", "[\"" + hash + "\",2000]");
    ASSERT_TRUE(r.poll);
    commitBlock();
    const auto final = r.poll->look();
    ASSERT_TRUE(final);
    EXPECT_EQ(member(*final, "status"), R"("FINAL")");
    EXPECT_EQ(member(*final, "timedOut"), "<absent>");
    // For a transaction that is already final the first look answers, so the call completes
    // without a poll.
    EXPECT_EQ(member(call("velmora_waitForFinality", "[\"" + hash + "\"]"), "timedOut"), "<absent>");

    // A fraction is refused although a whole number in a string is accepted.
    const RpcError e = fail("velmora_waitForFinality", R"({"hash":"x","timeoutMs":1.5})");
    EXPECT_EQ(e.code, RpcErrors::INVALID_PARAMS);
    EXPECT_EQ(e.message, "Parameter 'timeoutMs' must be an integer");
}

VELMORA_INSTANTIATE_DB_TEST(RpcTransactionViewsTest);

}  // namespace
}  // namespace velmora::test
