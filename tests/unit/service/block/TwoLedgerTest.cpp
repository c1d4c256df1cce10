/*
 * Runs two complete ledgers side by side in one process and checks that they agree when they share
 * a chain and stay apart when they don't. The first test builds a block on one, passes it through
 * the message form to the other and compares tips, states and receipts. The second gives the other
 * ledger its own network id and clock, then follows one set of transaction fields through hashing,
 * intake and slot timing on both. The second ledger is opened inside each test, because its
 * settings have to be chosen first.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <cstdlib>

#include "service/block/BlockWorld.h"
#include "support/ledger/ScratchDatabase.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/event/EventBus.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/MessageUtil.h"

namespace velmora::test {
namespace {

inline const TestKey& keyD() {
    static TestKey k(0x66);
    return k;
}

// Gives the exception's text, or "accepted" when the call returns normally.
template <class F>
std::string refusal(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

// Two nodes in one process, each with its own database: A (the fixture's ledger) and D (not yet a producer),
// opened by the test over the consensus settings it chooses.
class TwoLedgerTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        second = ScratchDatabase::open(GetParam(), "t2");
        ASSERT_NE(second, nullptr);
        ledger->seed();
    }
    // `settings` outlive the ledger; its clock starts where A's stands.
    void openOther(const ConsensusProperties& settings) {
        other = std::make_unique<Ledger>(second->db(), settings, keyD(), dir / "d");
        other->ctx.clock->setFixed(clock().nowMillis());
        // Same seed as A's ledger, so that under equal settings both start from the same tip and a
        // block built on one fits the other.
        other->seed();
    }
    void TearDown() override {
        // The ledger works on the second database, so it has to go first.
        other.reset();
        second.reset();
        BlockWorld::TearDown();
    }
    // Hashes of all account, promoter and token states. They are sorted because the two databases
    // may return rows in different orders, and only the content has to match.
    static std::vector<std::string> stateHashes(Ledger& l) {
        StateManager& states = *l.ctx.stateManager;
        std::vector<std::string> out;
        for (const auto& s : states.allAccountStates()) out.push_back(s->getHash());
        for (const auto& s : states.allPromoterStates()) out.push_back(s->getHash());
        for (const auto& s : states.allTokenStates()) out.push_back(s->getHash());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<ScratchDatabase> second;
    // A member rather than a local of the test, because the ledger keeps using it until TearDown.
    // It is declared before `other` and so destroyed after it.
    ConsensusProperties elsewhere;
    std::unique_ptr<Ledger> other;
};

TEST_P(TwoLedgerTest, ABlockBuiltFromAPoolImportsIntoASecondLedgerWithTheSameTipAndStateRoot) {
    // The fee and the deposit of the pooled registration, which block building checks as the peers do.
    consensus.setFeePromoterTx(Decimal::parse("1"));
    consensus.setAmountPromoterTx(Decimal::parse("10"));
    openOther(consensus);
    for (int i = 0; i < 5; ++i) ledger->pendTransfer(userKey(), i, "1.5");
    // Nonce 5 follows the five transfers with nonces 0 to 4, so all six can go into one block.
    ledger->pendRegistration(userKey(), 5, keyD().publicHex());
    std::vector<std::string> seen;
    other->ctx.eventBus->subscribe<BlockCommittedEvent>(
        [&](const BlockCommittedEvent&) { seen.push_back("committed"); });
    other->ctx.eventBus->subscribe<SyncMode>([&](const SyncMode& m) { seen.push_back(std::string(m.name())); });

    auto built = ledger->ctx.blockManager->createMainBlock();
    ASSERT_EQ(built->getTransferTxList().size(), 5u);
    ASSERT_EQ(built->getPromoterTxList().size(), 1u);
    // The round trip gives the importer a separate object with only what the message carries, so
    // nothing left in the builder's block can help the import along.
    auto received = MessageUtil::ofMessage(MessageUtil::ofBlock(*built));
    other->ctx.blockManager->add(received);
    ledger->ctx.blockManager->add(built);

    EXPECT_EQ(other->ctx.blockManager->lastBlock()->getHash(), ledger->ctx.blockManager->lastBlock()->getHash());
    // The importer's stored root is compared with the builder's, which only matches if executing
    // the block again led to the same states.
    EXPECT_EQ(other->ctx.blockManager->lastMainBlock()->getStateMerkleHash(), built->getStateMerkleHash());
    EXPECT_EQ(stateHashes(*other), stateHashes(*ledger));
    EXPECT_EQ(other->ctx.txManager->count(), ledger->ctx.txManager->count());
    // Five transfers, one registration and one reward: 5 + 1 + 1 = 7 receipts.
    EXPECT_EQ(other->ctx.receiptRepo->count(), 7);
    // Order matters here: listeners hear of the committed block before the sync mode is announced,
    // and each comes once.
    EXPECT_EQ(seen, (std::vector<std::string>{"committed", "FULL"}));
    // Importing its own block also clears the builder's pool of the six transactions it confirmed.
    EXPECT_EQ(ledger->ctx.uTransactionRepo->count(), 0);
}

TEST_P(TwoLedgerTest, EachLedgerHashesAdmitsAndKeepsTimeOnItsOwnChain) {
    elsewhere = consensus;
    elsewhere.setNetworkId("second-net");
    openOther(elsewhere);
    LedgerContext& a = ledger->ctx;
    LedgerContext& d = other->ctx;
    ASSERT_EQ(a.chainSpec->getNetworkId(), "velmora");
    ASSERT_EQ(d.chainSpec->getNetworkId(), "second-net");
    // 15007 / 15000 rounds down to slot 1 and 30007 / 15000 to slot 2; the extra 7 ms keep both
    // clocks off the slot boundary.
    a.clock->setFixed(GENESIS_TS + 15000 + 7);  // slot 1
    d.clock->setFixed(GENESIS_TS + 30000 + 7);  // slot 2

    // One set of signed fields, hashed and signed once per chain.
    const int64_t ts = GENESIS_TS + 15000;
    auto forA =
        std::make_shared<UnconfirmedTransferTx>(ts, Decimal::parse("0.01000000"), userKey().address(), "", "",
                                                userKey().publicHex(), Decimal::parse("2"), recipientKey().address());
    // Copied before signing, so the two differ only in what signing for each chain adds.
    auto forD = std::make_shared<UnconfirmedTransferTx>(*forA);
    Ledger::sign(*forA, userKey(), *a.chainSpec);
    Ledger::sign(*forD, userKey(), *d.chainSpec);

    // The preimage is the network id's bytes, then the same rest starting with the timestamp.
    const Bytes onA = forA->bytes(*a.chainSpec);
    const Bytes onD = forD->bytes(*d.chainSpec);
    const Bytes idA{'v', 'e', 'l', 'm', 'o', 'r', 'a'};
    const Bytes idD{'s', 'e', 'c', 'o', 'n', 'd', '-', 'n', 'e', 't'};
    // Has to stop the test on failure: the comparison and the cut below would otherwise read past
    // the end of the bytes.
    ASSERT_GT(onA.size(), idA.size());
    ASSERT_TRUE(std::equal(idA.begin(), idA.end(), onA.begin()));
    // Cuts off the 7 bytes of "velmora". Putting the 10 bytes of "second-net" in front of what
    // remains must give D's preimage exactly, with no separator or length between id and
    // timestamp.
    const Bytes rest(onA.begin() + static_cast<std::ptrdiff_t>(idA.size()), onA.end());
    Bytes timestamp;
    ByteUtils::appendInt64BE(timestamp, ts);
    EXPECT_TRUE(std::equal(timestamp.begin(), timestamp.end(), rest.begin()));
    Bytes expectedOnD = idD;
    expectedOnD.insert(expectedOnD.end(), rest.begin(), rest.end());
    EXPECT_EQ(onD, expectedOnD);
    EXPECT_EQ(forA->getHash(), HashUtils::doubleSha256Hex(onA));
    EXPECT_EQ(forD->getHash(), HashUtils::doubleSha256Hex(onD));
    EXPECT_NE(forA->getHash(), forD->getHash());

    // Each intake admits only the transaction hashed for its own network.
    struct Case {
        LedgerContext& ledger;
        // References are enough, since they bind to the test's own pointers, which outlive the
        // loop.
        const std::shared_ptr<UnconfirmedTransferTx>& own;
        const std::shared_ptr<UnconfirmedTransferTx>& foreign;
    };
    for (const Case& c : {Case{a, forA, forD}, Case{d, forD, forA}}) {
        const std::string& network = c.ledger.chainSpec->getNetworkId();
        // The intake hashes the fields again under its own network id, so a transaction correctly
        // signed for the other chain fails on its hash.
        EXPECT_EQ(refusal([&] { c.ledger.txManager->add(c.foreign); }), "Incorrect hash") << network;
        EXPECT_EQ(refusal([&] { c.ledger.txManager->add(c.own); }), "accepted") << network;
        EXPECT_NE(c.ledger.uTransactionRepo->findOneByHash(c.own->getHash()), nullptr) << network;
        EXPECT_EQ(c.ledger.uTransactionRepo->findOneByHash(c.foreign->getHash()), nullptr) << network;
    }

    // Each epoch view reads its own clock; moving one leaves the other where it was.
    EXPECT_EQ(a.epochService->getEpochEndTime(), GENESIS_TS + 15000);
    EXPECT_EQ(d.epochService->getEpochEndTime(), GENESIS_TS + 30000);
    EXPECT_EQ(a.epochService->currentSlotOwner(), keyA().publicHex());
    EXPECT_EQ(d.epochService->currentSlotOwner(), keyB().publicHex());
    // 15007 + 30000 = 45007, which is slot 3 and C's turn, while D's clock stays in slot 2.
    a.clock->advance(30000);  // slot 3
    EXPECT_EQ(a.epochService->slotNumber(a.clock->nowMillis()), 3);
    EXPECT_EQ(a.epochService->currentSlotOwner(), keyC().publicHex());
    EXPECT_EQ(d.epochService->slotNumber(d.clock->nowMillis()), 2);
    EXPECT_EQ(d.epochService->getEpochEndTime(), GENESIS_TS + 30000);
}

VELMORA_INSTANTIATE_DB_TEST(TwoLedgerTest);

}  // namespace
}  // namespace velmora::test
