/*
 * Sends transactions from dialled peers through the node's real pipeline and checks what becomes
 * of the connection, the policy log, the mempool and the broadcasts. A message is decoded on the
 * connection, its admission runs on the executor, and the outcome returns to the connection, where
 * a refusal may reach the error policy. A test therefore has to call flush, or wait with
 * eventually, before its checks mean anything. The node's journal and the captured log serve all
 * connections of a test, so tests with several cases clear them or count from a baseline.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "model/message/MessageSamples.h"
#include "network/handler/HandlerSupport.h"
#include "service/transaction/TxWorld.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/network/handler/core/ErrorPolicyHandler.h"
#include "velmora/network/handler/network/TxGossipHandlers.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {
namespace {

using namespace test;

const std::string kRecipient = "0xcccc000000000000000000000000000000000003";

// The node side: the five transaction handlers, a recorder of what passes them, and the error policy; the
// admissions go to the ledger of the fixture.
class TxGossipHandlersTest : public TxWorld {
protected:
    void SetUp() override {
        TxWorld::SetUp();
        // A skip or a fatal failure in the base set-up only ends that function, not this one.
        // Without the check, the lines below would use a ledger and a txManager that may not
        // exist.
        if (IsSkipped() || HasFatalFailure()) return;
        policyLog = LogLines::capture("ErrorPolicyHandler");
        auto& tx = *txManager;
        // The order in the list matters. The recorder stands behind the five handlers, so it sees
        // only messages that none of them took, and the error policy stands last, where errors
        // passed along the pipeline arrive.
        loopback.listen(std::make_shared<PipelineFactory>(codec.spec(
            std::make_shared<TestConnectionHandler>(node),
            {loopback.catcher, std::make_shared<TransferTxHandler>(tx, executor),
             std::make_shared<SlashingTxHandler>(tx, executor), std::make_shared<PromoterTxHandler>(tx, executor),
             std::make_shared<ExitPromoterTxHandler>(tx, executor), std::make_shared<TokenTxHandler>(tx, executor),
             std::make_shared<Recorder>("tail", node), std::make_shared<ErrorPolicyHandler>()})));
        // Alice's 1000 covers even 65 transfers of 1 plus a fee of 0.01, 65.65 in all, so the test
        // of the pending limit is refused for the count and not for the balance.
        store(account(alice.address, "1000"), account(bob.address, "1000", 5));
    }
    void TearDown() override {
        // Connections go first so that they submit no more work, then the executor, and only then
        // the base with the ledger that admissions use.
        loopback.stop();
        executor.shutdown();
        TxWorld::TearDown();
    }

    // In the result, out is the peer's end and in is the node's end of the same connection. The
    // peer records into its own journal, which keeps its entries out of the one that flush and
    // tailMessages read.
    Loopback::Peer peer(CodecFixture& peerCodec) {
        auto p = loopback.dial(
            std::make_shared<PipelineFactory>(peerCodec.spec(std::make_shared<TestConnectionHandler>(peerJournal),
                                                             {std::make_shared<Recorder>("peer", peerJournal, true)})));
        EXPECT_TRUE(p.out && p.in);
        return p;
    }
    Loopback::Peer peer() { return peer(codec); }

    std::shared_ptr<UnconfirmedTransferTx> transfer(int64_t nonce, const std::string& fee = "0.01",
                                                    const std::string& amount = "1") {
        return transferBy(alice, nonce, fee, amount);
    }
    std::shared_ptr<UnconfirmedTransferTx> transferBy(const Signer& signer, int64_t nonce,
                                                      const std::string& fee = "0.01",
                                                      const std::string& amount = "1") {
        auto tx =
            std::make_shared<UnconfirmedTransferTx>(ledger->clock->nowMillis(), Decimal::parse(fee), signer.address, "",
                                                    "", "", Decimal::parse(amount), kRecipient);
        tx->setNonce(nonce);
        // Signing comes last, when the nonce and all other fields are in place. A field changed
        // afterwards leaves a signature that no longer fits, which one of the refusal cases relies
        // on.
        signPending(signer, *ledger->chainSpec, *tx);
        return tx;
    }
    static std::shared_ptr<Message> messageOf(const UnconfirmedTransaction& tx) { return MessageUtil::ofUTx(tx); }

    // Waits until what the peer sent so far has been handled, admissions and their outcomes included: a marker
    // sent behind it passes the handlers, the executor runs dry, and the outcomes queued on the strand run.
    void flush(Loopback::Peer& p) {
        // The first marker is 1001 and each flush takes a new one, so it cannot be satisfied by
        // the marker of an earlier flush. Tests keep their own message numbers below 1000.
        const int32_t marker = ++markers;
        p.out->write(NewClient(numbered(marker)));
        ASSERT_TRUE(eventually([&] {
            for (const auto& e : node.entries()) {
                if (e == "tail msg " + std::to_string(marker)) return true;
            }
            return false;
        }));
        // This has to come after the marker was seen. Asked earlier, pending could be 0 merely
        // because the peer's message had not been read yet.
        ASSERT_TRUE(eventually([&] { return executor.pending() == 0; }));
        // The task holds the promise through a shared pointer, so it may still run without harm
        // after the wait below has timed out and this function has returned.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        p.in->execute([done] { done->set_value(); });
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    }
    std::vector<std::string> errorLines() { return policyLog->startingWith("error "); }
    // Leaves the markers of flush out. The number starts at position 9, behind "tail msg ", so
    // "tail msg 77" is kept and "tail msg 1001" is not.
    std::vector<std::string> tailMessages() {
        std::vector<std::string> out;
        for (const auto& e : node.entries()) {
            if (e.rfind("tail msg", 0) == 0 && std::stoi(e.substr(9)) < 1000) out.push_back(e);
        }
        return out;
    }

    int32_t markers = 1000;
    Signer alice{31};
    Signer bob{32};  // its account has sent five already
    Journal node, peerJournal;
    // Used at both ends unless a test passes another one, so the node and an ordinary peer read
    // the same clock.
    CodecFixture codec;
    CodecFixture late;  // a peer whose clock runs behind
    LedgerExecutor executor{2, 64};
    std::shared_ptr<LogLines> policyLog;
    // Declared last and so destroyed first, before the executor, the codecs and the journals that
    // its pipelines were built from.
    Loopback loopback;
};

TEST_P(TxGossipHandlersTest, CopiesOfAnAdmittedTransferAreAbsorbedSilently) {
    const struct {
        const char* name;
        bool ownFirst;  // this node admitted it itself before the peers sent it
    } cases[] = {{"from two peers", false}, {"echo of our own broadcast", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked again in each case: the transfer of the case before is still in the pool, and the
        // new one has to follow it.
        const int64_t nonce = txManager->expectedNonce(alice.address);
        const std::size_t before = network.count();
        auto tx = transfer(nonce);
        if (c.ownFirst) txManager->add(tx);
        auto first = peer();
        auto second = peer();
        first.out->write(*messageOf(*tx));
        // The first copy must be settled before the second is sent. Otherwise the two connections
        // would race, and either copy could be the one admitted.
        flush(first);
        ASSERT_NE(uRepo->findOneByHash(tx->getHash()), nullptr);
        second.out->write(*messageOf(*tx));
        flush(second);

        EXPECT_EQ(network.count(), before + 1);  // one broadcast, by the first admission
        EXPECT_TRUE(first.in->isActive());
        EXPECT_TRUE(second.in->isActive());
        EXPECT_TRUE(policyLog->lines().empty());
        EXPECT_TRUE(tailMessages().empty());
    }
}

// A transfer that is wrong in itself (signature, changed fields, fee) closes the connection with
// one error line. One that only conflicts with what this node holds leaves it open with one debug
// line. In both groups nothing is broadcast and the pool keeps its size.
TEST_P(TxGossipHandlersTest, OutcomesOfRefusedTransfers) {
    // No case is admitted, so alice's expected nonce stays at this value for the whole table, and
    // the texts built from it up front still fit when their case runs.
    const int64_t next = txManager->expectedNonce(alice.address);
    const struct {
        const char* name;
        // A function rather than a finished transfer, so that side effects, such as saving the
        // confirmed copy, happen when the case runs and not while the table is built.
        std::function<std::shared_ptr<UnconfirmedTransferTx>()> make;
        bool closes;
        std::string debugLine;  // what the policy notes, when it keeps the connection
    } cases[] = {
        {"confirmed already",
         [&] {
             auto tx = transfer(txManager->expectedNonce(alice.address));
             // The confirmed copy takes over the hash and the fields of the pending transfer, so
             // the peer then sends something the chain already has.
             TransferTx confirmed(tx->getTimestamp(), tx->getFee(), tx->getSenderAddress(), tx->getHash(),
                                  tx->getSignature(), tx->getPublicKey(), tx->getAmount(), tx->getRecipientAddress(),
                                  std::nullopt, storedBlock(7));
             transferRepo->save(confirmed);
             return tx;
         },
         false, "debug Transaction already handled"},
        {"wrong signature",
         [&] {
             auto tx = transfer(txManager->expectedNonce(alice.address));
             // A genuine signature by alice, but made over a transfer with a fee of 0.02 instead
             // of 0.01. The key fits and only the signed content differs.
             tx->setSignature(transfer(txManager->expectedNonce(alice.address), "0.02")->getSignature());
             return tx;
         },
         true, ""},
        {"wrong signature on a nonce ahead",
         [&] {
             // Wrong in two ways at once. The connection must close, which shows that the
             // signature counts before the nonce; judged by the nonce first, this would end like
             // the plain case of a nonce ahead and stay open.
             auto tx = transfer(txManager->expectedNonce(alice.address) + 1);
             tx->setSignature(transfer(txManager->expectedNonce(alice.address) + 1, "0.02")->getSignature());
             return tx;
         },
         true, ""},
        {"fields changed after signing",
         [&] {
             auto tx = transfer(txManager->expectedNonce(alice.address) + 1);
             // Signed with a fee of 0.01 and raised to 0.02 afterwards. The nonce is ahead here
             // too, and that must not soften the outcome.
             tx->setFee(Decimal::parse("0.02"));
             return tx;
         },
         true, ""},
        {"fee below the minimum", [&] { return transfer(txManager->expectedNonce(alice.address), "0.001"); }, true, ""},
        // What this node's own state refuses: the relaying peer saw the sender otherwise and may be honest.
        {"nonce ahead", [&] { return transfer(next + 1); }, false,
         "debug Invalid nonce for " + alice.address + ": expected " + std::to_string(next) + ", got " +
             std::to_string(next + 1)},
        {"nonce behind", [&] { return transferBy(bob, 3); }, false,
         "debug Invalid nonce for " + bob.address + ": expected 5, got 3"},
        {"balance spent", [&] { return transfer(next, "0.01", "5000"); }, false, "debug Incorrect balance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        policyLog->clear();
        const std::size_t broadcasts = network.count();
        const int64_t pooled = txManager->mempoolSize();
        auto tx = c.make();
        auto p = peer();
        p.out->write(*messageOf(*tx));
        if (c.closes) {
            // Flush is no use here, since a marker may not get through a connection that is
            // closing. The policy's line is read as soon as the node's end is inactive, so it has
            // to be logged before the close.
            EXPECT_TRUE(eventually([&] { return !p.in->isActive(); }));
            ASSERT_EQ(errorLines().size(), 1u);
            // Searching backwards from position 0 can only match at the very start, so this is a
            // prefix check that leaves the cause open.
            EXPECT_EQ(errorLines()[0].rfind("error Connection error " + p.in->remoteAddress() + " with cause: ", 0), 0u)
                << errorLines()[0];
            EXPECT_NE(errorLines()[0].find("\n\tat velmora::ValidationException"), std::string::npos)
                << errorLines()[0];
        } else {
            flush(p);
            // Compares the whole log, so a second line of whatever level would fail the case as
            // well.
            EXPECT_EQ(policyLog->lines(), std::vector<std::string>{c.debugLine});
            EXPECT_TRUE(p.in->isActive());
        }
        EXPECT_EQ(network.count(), broadcasts);
        EXPECT_EQ(txManager->mempoolSize(), pooled);
    }
}

// Nonces 0 to 63 take the sender's 64 places. The transfer with nonce 64 is the next in order and
// can be paid for, so only the count speaks against it.
TEST_P(TxGossipHandlersTest, TheSixtyFifthPendingOfOneSenderKeepsTheConnection) {
    for (int64_t n = 0; n < 64; ++n) txManager->add(transfer(n));
    auto p = peer();
    p.out->write(*messageOf(*transfer(64)));
    flush(p);
    EXPECT_EQ(policyLog->lines(),
              std::vector<std::string>{"debug Too many pending transactions from " + alice.address + " (max 64)"});
    EXPECT_TRUE(p.in->isActive());
    EXPECT_EQ(txManager->mempoolSize(), 64);
}

// With the sync status at PROCESSING the transfer is not admitted, yet neither the policy nor the
// peer notices. The same checks would pass before the message was handled at all, so it is the
// flush that gives them their meaning.
TEST_P(TxGossipHandlersTest, AGuardRefusalAfterTheGateIsSwallowed) {
    syncStatus->status = SyncStatus::PROCESSING;
    auto p = peer();
    p.out->write(*messageOf(*transfer(0)));
    flush(p);
    EXPECT_TRUE(p.in->isActive());
    EXPECT_TRUE(policyLog->lines().empty());
    EXPECT_EQ(txManager->mempoolSize(), 0);
}

TEST_P(TxGossipHandlersTest, EachKindIsTakenByItsOwnHandlerAndOthersPassAll) {
    const struct {
        const char* name;
        std::shared_ptr<Message> message;
        bool taken;
    } cases[] = {
        {"transfer", std::make_shared<TransferTransactionMessage>(sampleTransfer()), true},
        {"slashing", std::make_shared<SlashingTransactionMessage>(sampleSlashing()), true},
        {"promoter", std::make_shared<PromoterTransactionMessage>(samplePromoter()), true},
        {"exit", std::make_shared<ExitPromoterTransactionMessage>(sampleExit()), true},
        {"token", std::make_shared<TokenTransactionMessage>(sampleToken()), true},
        {"new client", std::make_shared<NewClient>(numbered(77)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        policyLog->clear();
        // The journal runs on through the cases, so messages at the tail are counted from here.
        const std::size_t seen = tailMessages().size();
        auto p = peer();
        p.out->write(*c.message);
        if (c.taken) {
            // Submitted and refused (the samples are not signed for this chain): the error reached the tail.
            EXPECT_TRUE(eventually([&] { return !p.in->isActive(); }));
            EXPECT_EQ(errorLines().size(), 1u);
            EXPECT_EQ(tailMessages().size(), seen);
        } else {
            EXPECT_TRUE(eventually([&] { return tailMessages().size() == seen + 1; }));
            EXPECT_EQ(tailMessages().back(), "tail msg 77");
            EXPECT_TRUE(p.in->isActive());
        }
    }
    EXPECT_EQ(txManager->mempoolSize(), 0);
}

TEST_P(TxGossipHandlersTest, AMessageOlderThanTheExpiryNeverReachesTheHandlers) {
    // A message carries the time of the sender's clock. This one is stamped 10001 ms before the
    // time set below, one more than the age of 10000 ms that is still accepted.
    late.clock.setFixed(1700000000000 - 10001);
    auto p = peer(late);
    p.out->write(*messageOf(*transfer(0)));
    late.clock.setFixed(1700000000000);
    p.out->write(NewClient(numbered(5)));  // sent after it, on time
    auto fresh = peer();
    fresh.out->write(NewClient(numbered(6)));
    flush(p);
    flush(fresh);
    // Two connections: each keeps its own order, but they may reach the tail either way round.
    auto seen = tailMessages();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"tail msg 5", "tail msg 6"}));
    EXPECT_EQ(txManager->mempoolSize(), 0);
    EXPECT_TRUE(policyLog->lines().empty());
}

// The TEST_P bodies above run only for parameters instantiated here; without this line none of
// them would be executed.
VELMORA_INSTANTIATE_DB_TEST(TxGossipHandlersTest);

}  // namespace
}  // namespace velmora
