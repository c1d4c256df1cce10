/*
 * Checks when an epoch's genesis block is due, what goes into it and which candidates are refused.
 * The fixture seeds anchors A, B and C; the cases register further promoters as bare states, fill
 * epochs with content-free main blocks and compare the promoters that the service elects. Creating
 * a block stores nothing, so it can be repeated on a changed chain until the result is passed to
 * BlockManager::add, which moves the chain into the next epoch.
 */
#include <gtest/gtest.h>

#include "service/block/BlockWorld.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/block/GenesisBlockService.h"

namespace velmora::test {
namespace {

// Gives the refusal's exact text, or "accepted" when the call returns, so a check that wrongly
// passes shows up in the comparison.
template <class F>
std::string refusal(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

// Candidates beyond the three seeded anchors. The function-local statics build each key once, on
// first use.
inline const TestKey& keyD() {
    static TestKey k(0x66);
    return k;
}
inline const TestKey& keyE() {
    static TestKey k(0x77);
    return k;
}
inline const TestKey& keyF() {
    static TestKey k(0x88);
    return k;
}
inline const TestKey& keyG() {
    static TestKey k(0x99);
    return k;
}

class GenesisBlockServiceTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        consensus.setSafetyFloorValidators(4);
        ledger->seed();
    }
    GenesisBlockService& service() { return *ledger->ctx.genesisBlockService; }
    // Writes the promoter's state directly, without a registration transaction. The rotation test
    // hands out rising creation dates in the order D, E, F, G that its expected results follow.
    void registerPromoter(const TestKey& key, int64_t createDate, bool banned = false) {
        auto state = std::make_shared<PromoterState>(key.publicHex(), key.address(), createDate);
        state->setBanned(banned);
        ledger->commitStates(std::vector<std::shared_ptr<const State>>{state});
    }
    // Main blocks up to the end of the epoch, one per slot, by the given producers in turn.
    void fillEpoch(const std::vector<const TestKey*>& producers) {
        auto tip = ledger->ctx.blockManager->lastBlock();
        int64_t ts = tip->getTimestamp();
        for (int i = 0; i < consensus.getEpochHeight(); ++i) {
            ts += 15000;
            ledger->storeHeader(ts, *producers[static_cast<std::size_t>(i) % producers.size()]);
        }
    }
    std::vector<std::string> keys(std::initializer_list<const TestKey*> list) {
        std::vector<std::string> out;
        for (const TestKey* k : list) out.push_back(k->publicHex());
        return out;
    }
};

TEST_P(GenesisBlockServiceTest, DueAfterAFullEpochAndMintedOnTheSlotGrid) {
    EXPECT_FALSE(service().isGenesisBlockRequired());
    fillEpoch({&keyA(), &keyB(), &keyC()});
    // Heights 2 to 4 complete the three main blocks after the genesis block at 1, so the next one
    // is due at 5.
    ASSERT_TRUE(service().isGenesisBlockRequired());
    auto minted = service().create();
    EXPECT_EQ(minted->getHeight(), 5);
    EXPECT_EQ(minted->getEpochIndex(), 2);
    EXPECT_EQ(minted->getTimestamp(), GENESIS_TS + 60000);  // the boundary after the tip at +45000
    EXPECT_EQ(minted->getPreviousHash(), ledger->ctx.blockManager->lastBlock()->getHash());
    // The block names no producer because add recomputes it from the chain and compares the
    // hashes; a key or signature would make it depend on who minted it.
    EXPECT_TRUE(minted->getPublicKey().empty());
    EXPECT_TRUE(minted->getSignature().empty());
    EXPECT_EQ(minted->getActivePromoters(), keys({&keyA(), &keyB(), &keyC()}));
    EXPECT_EQ(minted->getActiveAnchorCount(), 3);
    EXPECT_NO_THROW(GenesisBlockService::checkStructure(*minted));
    ledger->ctx.blockManager->add(minted);
    EXPECT_FALSE(service().isGenesisBlockRequired());
    EXPECT_EQ(ledger->ctx.epochService->epochIndex(), 2);
}

// The boundary is strictly later than the tip: at 30000 ms exactly, two slots have passed and the
// third boundary, 45000, is taken, while 29999 still gives 30000. The grid starts at the previous
// genesis block, whose time here is no multiple of 15000.
TEST_P(GenesisBlockServiceTest, TimestampIsTheFirstBoundaryAfterTheTip) {
    GenesisBlock previous(1'000'000, 1, "p", "h", "", "", 1, {"k"}, 1);
    GenesisBlock tipG(0, 4, "p", "h", "", "", 1, {"k"}, 1);
    tipG.setTimestamp(1'000'000 + 30000);
    EXPECT_EQ(service().timestamp(previous, tipG), 1'000'000 + 45000);
    tipG.setTimestamp(1'000'000 + 29999);
    EXPECT_EQ(service().timestamp(previous, tipG), 1'000'000 + 30000);
}

TEST_P(GenesisBlockServiceTest, AnOfflineMemberIsLeftOutOnlyOnceItsSlotHadCome) {
    registerPromoter(keyD(), T0 + 5);
    // B and C produce nothing here but stay as anchors. D was no member of epoch 1, so its lack of
    // blocks there is not held against it.
    fillEpoch({&keyA()});
    auto second = service().create();
    ASSERT_EQ(second->getActivePromoters(), keys({&keyA(), &keyB(), &keyC(), &keyD()}));
    ledger->ctx.blockManager->add(second);

    // D (position 3) owns slot 4 of epoch 2; a tip at slot 3 has not reached it.
    auto tip = ledger->ctx.blockManager->lastBlock();
    ledger->storeHeader(tip->getTimestamp() + 15000, keyA());
    ledger->storeHeader(tip->getTimestamp() + 30000, keyB());
    ledger->storeHeader(tip->getTimestamp() + 45000, keyC());
    EXPECT_EQ(service().create()->getActivePromoters(), keys({&keyA(), &keyB(), &keyC(), &keyD()}));
    // Later in the same epoch (the tip's time passed slot 4) D counts as offline.
    auto top = ledger->ctx.mainBlockRepo->findTopByOrderByHeightDesc();
    // Moves the tip in time instead of adding a block, since the epoch already holds its three.
    // D's slot starts 60000 ms after the genesis block, so a tip at 61000 has passed it without a
    // block from D.
    top->setTimestamp(tip->getTimestamp() + 61000);
    ledger->ctx.mainBlockRepo->save(*top);
    EXPECT_EQ(service().create()->getActivePromoters(), keys({&keyA(), &keyB(), &keyC()}));
}

TEST_P(GenesisBlockServiceTest, RotatingSeatsWalkThroughTheRestOfTheCandidates) {
    // Five promoters less three anchors leave two seats, one of them rotating.
    consensus.setPromotersCount(5);
    consensus.setRotatingProducerSeats(1);
    registerPromoter(keyD(), T0 + 1);
    registerPromoter(keyE(), T0 + 2);
    registerPromoter(keyF(), T0 + 3);
    registerPromoter(keyG(), T0 + 4);
    // If the ban were ignored, the rotating pool would have four keys and epoch 3 would pick index
    // 3 mod 4 = 3, this one, instead of E.
    registerPromoter(userKey(), T0 + 5, true);  // banned: never elected
    auto previous = service().last();
    auto tip = ledger->ctx.blockManager->lastBlock();
    // seats 2: D stays, the other seat rotates over E, F, G from offset (epoch x 1) mod 3.
    EXPECT_EQ(service().createPayload(*previous, *tip).getActivePromoters(),
              keys({&keyA(), &keyB(), &keyC(), &keyD(), &keyG()}));  // epoch 2: offset 2
    // Only the epoch index differs, which shifts the offset to (3 x 1) mod 3 = 0. The copy is
    // neither rehashed nor stored, as createPayload works from the arguments it is given.
    GenesisBlock asEpoch2 = *previous;
    asEpoch2.setEpochIndex(2);
    EXPECT_EQ(service().createPayload(asEpoch2, *tip).getActivePromoters(),
              keys({&keyA(), &keyB(), &keyC(), &keyD(), &keyE()}));  // epoch 3: offset 0
}

// B is banned and also produces no block in the epoch, and neither costs an anchor its place.
TEST_P(GenesisBlockServiceTest, ActiveAnchorsStayWhateverTheirStates) {
    auto banned = std::make_shared<PromoterState>(keyB().publicHex(), keyB().address(), T0);
    banned->setBanned(true);
    ledger->commitStates(std::vector<std::shared_ptr<const State>>{banned});
    fillEpoch({&keyA()});
    EXPECT_EQ(service().create()->getActivePromoters(), keys({&keyA(), &keyB(), &keyC()}));
}

TEST_P(GenesisBlockServiceTest, ProvenIndependentsProducedInEveryInspectedEpoch) {
    registerPromoter(keyD(), T0 + 1);
    registerPromoter(keyE(), T0 + 2);
    // Epoch 1 is produced by D, E, D and epoch 2 by D, A, D. E is missing from the second and A is
    // in the anchor set, so D remains; judging epoch 1 alone would count two.
    fillEpoch({&keyD(), &keyE()});
    auto second = service().create();
    ledger->ctx.blockManager->add(second);
    fillEpoch({&keyD(), &keyA()});
    std::set<std::string> anchors{keyA().publicHex(), keyB().publicHex(), keyC().publicHex()};
    EXPECT_EQ(service().countProvenIndependents(*service().last(), anchors), 1);  // D only
    // The ledger was built earlier, so the changed result shows that it reads the fixture's
    // properties live. With no epoch to inspect, nobody counts as proven.
    consensus.setValidatorProvenEpochs(0);
    EXPECT_EQ(service().countProvenIndependents(*service().last(), anchors), 0);
}

// Most copies change one field and are then rehashed, because a stale hash would be refused before
// the rule under test is reached. The refused adds must leave the tip at height 4, which the later
// messages rely on.
TEST_P(GenesisBlockServiceTest, ValidationRefusals) {
    fillEpoch({&keyA()});
    auto minted = service().create();
    const std::string tipHash = ledger->ctx.blockManager->lastBlock()->getHash();

    auto otherTime = std::make_shared<GenesisBlock>(*minted);
    otherTime->setTimestamp(minted->getTimestamp() + 1);
    otherTime->setHash(HashUtils::doubleSha256Hex(otherTime->bytes()));
    // Height, previous hash and epoch all fit here, so the block gets as far as the comparison
    // with the recomputed one. The promoter counts agree, and the hashes alone show the
    // difference.
    EXPECT_EQ(refusal([&] { ledger->ctx.blockManager->add(otherTime); }),
              "Genesis for epoch 2 does not match the one recomputed from chain state (got " + otherTime->getHash() +
                  ", expected " + minted->getHash() + "; promoters 3 vs 3)");

    auto wrongHeight = std::make_shared<GenesisBlock>(*minted);
    wrongHeight->setHeight(6);
    wrongHeight->setHash(HashUtils::doubleSha256Hex(wrongHeight->bytes()));
    EXPECT_EQ(refusal([&] { ledger->ctx.blockManager->add(wrongHeight); }), "Genesis height #6 does not follow tip #4");

    auto wrongPrevious = std::make_shared<GenesisBlock>(*minted);
    wrongPrevious->setPreviousHash("abc");
    wrongPrevious->setHash(HashUtils::doubleSha256Hex(wrongPrevious->bytes()));
    EXPECT_EQ(refusal([&] { ledger->ctx.blockManager->add(wrongPrevious); }),
              "Genesis previousHash does not match tip " + tipHash);

    auto epochOne = std::make_shared<GenesisBlock>(*minted);
    epochOne->setEpochIndex(1);
    epochOne->setHash(HashUtils::doubleSha256Hex(epochOne->bytes()));
    // checkStructure is static and sees the block alone, so an epoch that does not fit the chain
    // passes it and is caught in add.
    EXPECT_NO_THROW(GenesisBlockService::checkStructure(*epochOne));
    EXPECT_EQ(refusal([&] { ledger->ctx.blockManager->add(epochOne); }), "Genesis epoch 1 does not follow epoch 1");

    auto signedOne = std::make_shared<GenesisBlock>(*minted);
    // A signature is enough for the refusal, even with the public key still empty.
    signedOne->setSignature("c2ln");
    EXPECT_EQ(refusal([&] { GenesisBlockService::checkStructure(*signedOne); }),
              "Epoch genesis #5 must be unsigned (deterministic), but carries a producer key");
    auto badHash = std::make_shared<GenesisBlock>(*minted);
    badHash->setHash(std::string(64, '0'));
    EXPECT_EQ(refusal([&] { GenesisBlockService::checkStructure(*badHash); }),
              "Incorrect hash in genesis block: height #5, hash " + std::string(64, '0'));
    auto empty = std::make_shared<GenesisBlock>(*minted);
    empty->setActivePromoters({});
    empty->setHash(HashUtils::doubleSha256Hex(empty->bytes()));
    EXPECT_EQ(refusal([&] { GenesisBlockService::checkStructure(*empty); }),
              "Epoch genesis #5 has no active promoters");

    // The two seeded blocks and the three of fillEpoch: nothing refused was stored.
    EXPECT_EQ(ledger->ctx.blockManager->count(), 5);
    ledger->ctx.blockManager->add(minted);
    ledger->ctx.blockManager->add(std::make_shared<GenesisBlock>(*minted));  // stored already: accepted as it is
    EXPECT_EQ(ledger->ctx.blockManager->count(), 6);
}

// Cases written with TEST_P run only through an instantiation, so a suite without this line would
// not be exercised.
VELMORA_INSTANTIATE_DB_TEST(GenesisBlockServiceTest);

}  // namespace
}  // namespace velmora::test
