/*
 * Exercises the transaction routes from submission to confirmed lookup over a seeded ledger.
 * Bodies are built and signed here, posted through the router and then looked for in the lists,
 * the by-hash routes and the mempool count. Confirmed transactions are not produced by a running
 * chain: the tests commit them through the transaction manager under the chain's write lock. Much
 * of what is checked rests on the split between the two stores, since lists read confirmed
 * transactions unless asked for unconfirmed ones, and by-hash lookups do not find pending ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/rest/RestWorld.h"
#include "velmora/api/TxRequestConverter.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rest/TransactionEndpoints.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/ReceiptResult.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/UTokenTransactionRepo.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"

namespace velmora::test {
namespace {

// The transaction resources over a real ledger, answered as the HTTP server would answer them.
class TransactionEndpointsTest : public RestWorld {
protected:
    void SetUp() override {
        RestWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        TransactionEndpoints::addTo(router, *ledger->ctx.txManager, *ledger->ctx.receiptService);
    }

    // A transfer body signed by the user over the transaction it converts to.
    std::string signedTransfer(const std::string& amount, int64_t nonce = 0) {
        // The members form a JSON object left open on purpose, so that two endings can be added to
        // the same text: placeholders first, the real hash and signature later. The amount is
        // pasted in as a bare number, so its digits reach the parser exactly as given.
        const std::string members = R"({"timestamp":)" + std::to_string(clock().nowMillis()) + R"(,"nonce":)" +
                                    std::to_string(nonce) + R"(,"fee":0.01,"amount":)" + amount +
                                    R"(,"recipientAddress":")" + recipientKey().address() + R"(","senderAddress":")" +
                                    userKey().address() + R"(","senderPublicKey":")" + userKey().publicHex() + "\"";
        // The draft goes through the same converter types as a client's body, so what is signed
        // comes from the same member values that are posted. The "-" values merely fill the two
        // members that are not known yet.
        auto draft = TxRequestConverter::convert(
            TransferTxRequest::fromJson(Json::parse(members + R"(,"hash":"-","senderSignature":"-"})")));
        // Signing must come before the return, which reads the hash and signature from the draft.
        Ledger::sign(*draft, userKey(), *ledger->ctx.chainSpec);
        return members + R"(,"hash":")" + draft->getHash() + R"(","senderSignature":")" + draft->getSignature() + "\"}";
    }

    static std::string hashOf(const std::string& body) { return Json::parse(body).find("hash")->asString(); }

    // Returns an empty list on a refusal instead of dereferencing a missing "list". EXPECT is used
    // because a fatal ASSERT cannot be placed in a function that returns a value.
    std::vector<std::string> listedHashes(const std::string& target) {
        const Answer answer = call("GET", target);
        EXPECT_EQ(answer.status, 200) << target;
        std::vector<std::string> hashes;
        if (answer.status != 200) return hashes;
        for (const auto& item : answer.payload.find("list")->asArray()) hashes.push_back(item.find("hash")->asString());
        return hashes;
    }
};

TEST_P(TransactionEndpointsTest, ASubmittedTransferIsPendingAndItsReplayAnswersTheStoredOne) {
    const std::string body = signedTransfer("2.5");
    const Answer first = call("POST", "/api/v1/transactions/transfers", body);
    ASSERT_EQ(first.status, 201) << first.payload.write();
    EXPECT_EQ(first.payload.find("hash")->asString(), hashOf(body));
    // A pending transfer has a true status but neither results nor a block, because it has not
    // been executed in one.
    EXPECT_TRUE(first.payload.find("status")->asBool());
    EXPECT_TRUE(first.payload.find("results")->isNull());
    EXPECT_TRUE(first.payload.find("blockHash")->isNull());
    // numberText compares the literal digits, so the amount must come back as "2.5" without
    // padding zeros.
    EXPECT_EQ(first.payload.find("amount")->numberText(), "2.5");

    // Posting the identical body again is no error while the first is pending: it answers 201 with
    // the same hash, and the pool still holds one entry.
    const Answer replay = call("POST", "/api/v1/transactions/transfers", body);
    EXPECT_EQ(replay.status, 201);
    EXPECT_EQ(replay.payload.find("hash")->asString(), hashOf(body));
    EXPECT_EQ(ledger->ctx.txManager->mempoolSize(), 1);

    const std::string hash = hashOf(body);
    // Only the digits after "0x" are raised, so the prefix keeps its usual form.
    const std::string upper = "0x" + [] {
        std::string digits = userKey().address().substr(2);
        for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return digits;
    }();
    struct Case {
        std::string target;
        std::vector<std::string> hashes;
    };
    // "true", "TRUE" and "yes" select the pool, but "on" does not and falls back to the confirmed
    // list, which is empty. A blank address (%20) counts as no filter, and an upper-case address
    // still finds the sender's transfer. The last row asks for an offset of 2147483647 * 100 =
    // 214748364700, which does not fit in 32 bits; it must give an empty page and not wrap round
    // to the first entries.
    const std::vector<Case> cases = {
        {"/api/v1/transactions/transfers?unconfirmed=true", {hash}},
        {"/api/v1/transactions/transfers?unconfirmed=TRUE&address=%20", {hash}},
        {"/api/v1/transactions/transfers?unconfirmed=yes&address=" + upper, {hash}},
        {"/api/v1/transactions/transfers?unconfirmed=on", {}},
        {"/api/v1/transactions/transfers", {}},
        {"/api/v1/transactions/transfers?unconfirmed=1&page=5", {}},
        {"/api/v1/transactions/transfers?unconfirmed=1&page=2147483647&size=100", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(listedHashes(c.target), c.hashes) << c.target;

    // A page far past the end still reports the true totals: one entry at 100 per page is one
    // page. The requested page number is echoed unchanged.
    const Answer far = call("GET", "/api/v1/transactions/transfers?unconfirmed=true&page=2147483647&size=100");
    EXPECT_EQ(far.payload.find("total")->asInt64(), 1);
    EXPECT_EQ(far.payload.find("totalPages")->asInt64(), 1);
    EXPECT_EQ(far.payload.find("page")->asInt64(), 2147483647);

    // The transfer sits in the pool, yet both the by-hash route and the receipt route answer 404
    // until it is confirmed.
    const Answer byHash = call("GET", "/api/v1/transactions/transfers/" + hash);
    EXPECT_EQ(byHash.status, 404);
    EXPECT_EQ(byHash.payload.find("message")->asString(), "Transaction with hash " + hash + " not found");
    const Answer receipt = call("GET", "/api/v1/transactions/" + hash + "/receipt");
    EXPECT_EQ(receipt.status, 404);
    EXPECT_EQ(receipt.payload.find("message")->asString(), "Receipt for transaction " + hash + " not found");
}

TEST_P(TransactionEndpointsTest, RefusedSubmissionsLeaveNothingBehind) {
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string payload;
    };
    // Renaming the member keeps the body valid JSON while leaving the recipient out, so the
    // refusal comes from the missing field and not from the parser.
    std::string noRecipient = signedTransfer("1");
    noRecipient.replace(noRecipient.find("\"recipientAddress\""), std::string("\"recipientAddress\"").size(),
                        "\"recipient\"");
    std::string badSignature = signedTransfer("1");
    // The searched text is 19 characters long, so this is the index of the first character of the
    // signature.
    const auto sig = badSignature.find("\"senderSignature\":\"") + 19;
    // Choosing between two letters guarantees a change whatever the character was, and the length
    // stays the same.
    badSignature[sig] = badSignature[sig] == 'M' ? 'N' : 'M';
    // An empty payload means that only the status is compared. The row without a recipient expects
    // "[]", a refusal whose item list has no entries.
    const std::vector<Case> cases = {
        {"not JSON", "{\"timestamp\":", 400, R"({"status":400,"message":"Malformed JSON request","type":null})"},
        {"a number as text", R"({"timestamp":"soon"})", 400,
         R"({"status":400,"message":"Malformed JSON request","type":null})"},
        {"no recipient", noRecipient, 400, "[]"},
        {"empty body", "{}", 400, ""},
        {"bad signature", badSignature, 400, ""},
    };
    for (const auto& c : cases) {
        const Answer answer = call("POST", "/api/v1/transactions/transfers", c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (!c.payload.empty()) {
            EXPECT_EQ(answer.payload.write(), c.payload) << c.name;
        }
    }
    // A full body has nine members but eight items come back, which agrees with the row above
    // where a missing recipient alone adds none.
    EXPECT_EQ(call("POST", "/api/v1/transactions/transfers", "{}").payload.asArray().size(), 8u);
    EXPECT_EQ(ledger->ctx.txManager->mempoolSize(), 0);

    // From here a properly signed transfer is refused because of the node's state alone, and it
    // must not enter the pool either.
    ledger->node.syncStatus.status = SyncStatus::PROCESSING;
    const Answer synchronizing = call("POST", "/api/v1/transactions/transfers", signedTransfer("1"));
    EXPECT_EQ(synchronizing.status, 400);
    EXPECT_EQ(synchronizing.payload.write(), R"({"status":400,"message":"Blockchain is synchronizing","type":null})");
    EXPECT_EQ(ledger->ctx.txManager->mempoolSize(), 0);
}

TEST_P(TransactionEndpointsTest, AConfirmedTransferIsReadWithItsReceiptAndReplayingItIsRefused) {
    const std::string body = signedTransfer("3");
    const std::string hash = hashOf(body);
    // The header is stored first because both the transaction and its receipt refer to this block.
    const auto block = ledger->storeHeader(GENESIS_TS + 15000, keyA());
    // The confirmed transfer takes the hash of the signed body, which is what lets the replay at
    // the end of the test be recognised.
    auto tx = std::make_shared<TransferTx>(clock().nowMillis(), Decimal::parse("0.01000000"), userKey().address(), hash,
                                           "c2ln", userKey().publicHex(), Decimal::parse("3.00000000"),
                                           recipientKey().address());
    tx->setBlock(block);
    {
        // The guard lives only in this inner scope, so the lock is released before the requests
        // below are served.
        WriteGuard write(*ledger->ctx.chainLock);
        ledger->ctx.txManager->commit(tx);
        // The receipt is saved by hand with a single result, which is where the one entry in
        // "results" comes from.
        Receipt receipt(hash,
                        Receipt::generateResult({ReceiptResult(userKey().address(), recipientKey().address(),
                                                               Decimal::parse("3.00000000"))}),
                        "receipt-hash", block);
        ledger->ctx.receiptRepo->save(receipt);
    }
    const Answer byHash = call("GET", "/api/v1/transactions/transfers/" + hash);
    ASSERT_EQ(byHash.status, 200) << byHash.payload.write();
    EXPECT_EQ(byHash.payload.find("blockHash")->asString(), block->getHash());
    EXPECT_EQ(byHash.payload.find("results")->asArray().size(), 1u);
    // The stored fee is shown with its eight decimals, unlike the pending amount in the first
    // test, which kept the client's own digits.
    EXPECT_EQ(byHash.payload.find("fee")->numberText(), "0.01000000");
    EXPECT_EQ(listedHashes("/api/v1/transactions/transfers"), std::vector<std::string>{hash});
    // A confirmed transfer belongs to the default list and must not show up in the pool list as
    // well.
    EXPECT_EQ(listedHashes("/api/v1/transactions/transfers?unconfirmed=true"), std::vector<std::string>{});

    // Hashes are matched exactly, so the upper-case spelling is not found, although addresses on
    // the transfer list may be spelled that way.
    const Answer upperCase = call(
        "GET", "/api/v1/transactions/transfers/" + [&] {
            std::string h = hash;
            for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return h;
        }());
    EXPECT_EQ(upperCase.status, 404);
    // The lookup is bound to the kind of transaction in the path: a transfer's hash is unknown
    // among tokens and rewards.
    EXPECT_EQ(call("GET", "/api/v1/transactions/tokens/" + hash).status, 404);
    EXPECT_EQ(call("GET", "/api/v1/transactions/rewards/" + hash).status, 404);

    const Answer receipt = call("GET", "/api/v1/transactions/" + hash + "/receipt");
    ASSERT_EQ(receipt.status, 200);
    EXPECT_EQ(receipt.payload.find("transactionHash")->asString(), hash);

    // Once confirmed, the same body is refused with 400, whereas a replay of a pending one is
    // answered with 201.
    const Answer replay = call("POST", "/api/v1/transactions/transfers", body);
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(replay.payload.find("message")->asString(), "Transaction already handled");

    // A well-formed sort name that the resource does not have is refused instead of being ignored.
    const Answer badSort = call("GET", "/api/v1/transactions/transfers?sortBy=colour");
    EXPECT_EQ(badSort.status, 400);
    EXPECT_EQ(badSort.payload.write(), R"({"status":400,"message":"Unknown sort property","type":null})");
}

TEST_P(TransactionEndpointsTest, TheRegistrationListPicksItsFinderByAddressNodeKeyAndPool) {
    // The two registrations differ in both sender and node key, so each filter on its own can
    // single one of them out.
    const auto one = ledger->pendRegistration(userKey(), 0, keyC().publicHex());
    const auto two = ledger->pendRegistration(keyB(), 0, recipientKey().publicHex());
    std::string upper = userKey().address();
    for (std::size_t i = 2; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    const std::string base = "/api/v1/transactions/validators?";
    struct Case {
        std::string query;
        std::vector<std::string> hashes;
    };
    // Address and node key narrow the list together: user with C's key gives the first, and user
    // with the recipient's key gives nothing although each value matches some entry. Blank values
    // count as absent. Unlike the transfer list, this pool lookup does not match an upper-case
    // address. The rows without unconfirmed=true read the confirmed list, which is empty because
    // nothing was committed.
    const std::vector<Case> cases = {
        {"unconfirmed=true", {one->getHash(), two->getHash()}},
        {"unconfirmed=true&address=" + userKey().address(), {one->getHash()}},
        {"unconfirmed=true&address=%20&nodeKey=", {one->getHash(), two->getHash()}},
        {"unconfirmed=true&nodeKey=" + recipientKey().publicHex(), {two->getHash()}},
        {"unconfirmed=true&address=" + userKey().address() + "&nodeKey=" + keyC().publicHex(), {one->getHash()}},
        {"unconfirmed=true&address=" + userKey().address() + "&nodeKey=" + recipientKey().publicHex(), {}},
        {"unconfirmed=true&address=" + upper, {}},
        {"unconfirmed=false", {}},
        {"address=" + userKey().address(), {}},
        {"nodeKey=" + keyC().publicHex(), {}},
        {"address=" + userKey().address() + "&nodeKey=" + keyC().publicHex(), {}},
    };
    // The pool keeps its own order; the finder is what counts here.
    for (auto c : cases) {
        // The loop variable is a copy because the table is const and the expected hashes have to
        // be sorted too.
        auto listed = listedHashes(base + c.query);
        std::sort(listed.begin(), listed.end());
        std::sort(c.hashes.begin(), c.hashes.end());
        EXPECT_EQ(listed, c.hashes) << c.query;
    }

    // Two entries at one per page make two pages, and page=1 is the second because pages count
    // from 0.
    const Answer page = call("GET", base + "unconfirmed=true&size=1&page=1");
    EXPECT_EQ(page.payload.find("total")->asInt64(), 2);
    EXPECT_EQ(page.payload.find("totalPages")->asInt64(), 2);
    EXPECT_EQ(page.payload.find("pageSize")->asInt64(), 1);
    EXPECT_EQ(call("GET", "/api/v1/transactions/validators/" + one->getHash()).status, 404);
    EXPECT_EQ(call("GET", "/api/v1/transactions/rewards").payload.find("total")->asInt64(), 0);
    // The path exists for GET, so a POST is answered with 405 and not with 404.
    EXPECT_EQ(call("POST", "/api/v1/transactions/rewards", "{}").status, 405);
}

TEST_P(TransactionEndpointsTest, TokenPoolIgnoresTheTokenIdAndRewardsMatchEverySpellingOfTheirRecipient) {
    // The hash and signature start empty and are filled when the transaction is signed and stored.
    // It goes straight into the pool's repository, so no submission route or its checks are
    // involved.
    UnconfirmedTokenTx mint(clock().nowMillis(), Decimal::parse("1.00000000"), userKey().address(), "", "",
                            userKey().publicHex(), 1, "token-one", "", "", 0, std::nullopt, BigInt(5), std::nullopt);
    ledger->signAndStore(mint, userKey(), *ledger->ctx.uTokenTransactionRepo);
    const std::string tokens = "/api/v1/transactions/tokens";
    // The mint carries "token-one", yet a request for "another" still lists it: the token id does
    // not filter the pool. The next line gives the right id but reads the confirmed list, where
    // the mint is absent.
    EXPECT_EQ(listedHashes(tokens + "?unconfirmed=true&tokenId=another"), std::vector<std::string>{mint.getHash()});
    EXPECT_EQ(listedHashes(tokens + "?tokenId=token-one"), std::vector<std::string>{});
    EXPECT_EQ(call("GET", tokens + "/" + mint.getHash()).status, 404);

    const auto block = ledger->storeHeader(GENESIS_TS + 15000, keyA());
    // The fee "0E-8" is zero with eight decimals. The block is handed to the constructor, so no
    // setBlock call is needed before the commit as it was for the transfer.
    auto reward =
        std::make_shared<RewardTx>(clock().nowMillis(), Decimal::parse("0E-8"), keyA().address(), std::string(64, 'e'),
                                   "", keyA().publicHex(), Decimal::parse("12.50000000"), userKey().address(), block);
    {
        WriteGuard write(*ledger->ctx.chainLock);
        ledger->ctx.txManager->commit(reward);
    }
    std::string upper = userKey().address();
    for (std::size_t i = 2; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    const std::string rewards = "/api/v1/transactions/rewards";
    // The recipient is found under both the address as the key gives it and its upper-case digits,
    // so a client need not know which spelling was stored.
    for (const std::string& address : {userKey().address(), upper}) {
        EXPECT_EQ(listedHashes(rewards + "?address=" + address), std::vector<std::string>{reward->getHash()})
            << address;
    }
    // An address that received no reward gives an empty list, which shows that the filter is
    // applied at all.
    EXPECT_EQ(listedHashes(rewards + "?address=" + recipientKey().address()), std::vector<std::string>{});
    const Answer byHash = call("GET", rewards + "/" + reward->getHash());
    ASSERT_EQ(byHash.status, 200);
    EXPECT_EQ(byHash.payload.find("reward")->numberText(), "12.50000000");
    EXPECT_EQ(byHash.payload.find("blockHash")->asString(), block->getHash());
    // The upper-case address is accepted here as well and simply matches no confirmed
    // registration.
    EXPECT_EQ(call("GET", "/api/v1/transactions/validators?address=" + upper).payload.find("total")->asInt64(), 0);
}

TEST_P(TransactionEndpointsTest, ARegistrationPostedTwiceWhilePendingIsOneEntry) {
    // The required fee and amount are set to the 1 and 10 that the body below offers, and this
    // must happen before it is posted.
    consensus.setFeePromoterTx(Decimal::of(1));
    consensus.setAmountPromoterTx(Decimal::of(10));
    // Left open like the transfer body, so the placeholders and the real hash and signature can
    // each complete the same members.
    const std::string members = R"({"timestamp":)" + std::to_string(clock().nowMillis()) +
                                R"(,"nonce":0,"fee":1,"amount":10,"validatorKey":")" + recipientKey().publicHex() +
                                R"(","senderAddress":")" + userKey().address() + R"(","senderPublicKey":")" +
                                userKey().publicHex() + "\"";
    auto draft = TxRequestConverter::convert(
        PromoterTxRequest::fromJson(Json::parse(members + R"(,"hash":"-","senderSignature":"-"})")));
    Ledger::sign(*draft, userKey(), *ledger->ctx.chainSpec);
    const std::string body =
        members + R"(,"hash":")" + draft->getHash() + R"(","senderSignature":")" + draft->getSignature() + "\"}";
    const std::string path = "/api/v1/transactions/validators";
    const Answer first = call("POST", path, body);
    ASSERT_EQ(first.status, 201) << first.payload.write();
    // The second post must return the stored entry: same hash, still without a block, and one
    // entry in the list and in the mempool count.
    const Answer second = call("POST", path, body);
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(second.payload.find("hash")->asString(), draft->getHash());
    // The key is sent as "validatorKey" but answered as "nodeKey", which is also the name of the
    // list's query parameter.
    EXPECT_EQ(second.payload.find("nodeKey")->asString(), recipientKey().publicHex());
    EXPECT_TRUE(second.payload.find("blockHash")->isNull());
    EXPECT_EQ(listedHashes(path + "?unconfirmed=true&nodeKey=" + recipientKey().publicHex()),
              std::vector<std::string>{draft->getHash()});
    EXPECT_EQ(call("GET", path + "/" + draft->getHash()).status, 404);
    // An entirely empty body is the client's error too, and it leaves the pool count below at one.
    EXPECT_EQ(call("POST", path, "").status, 400);
    EXPECT_EQ(ledger->ctx.txManager->mempoolSize(), 1);
}

VELMORA_INSTANTIATE_DB_TEST(TransactionEndpointsTest);

}  // namespace
}  // namespace velmora::test
