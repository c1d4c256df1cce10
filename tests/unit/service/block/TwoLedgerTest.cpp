#include <gtest/gtest.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <algorithm>
#include <cstdlib>

#include "service/block/BlockWorld.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/util/MessageUtil.h"

namespace velmora::test {
namespace {

inline const TestKey& keyD() { static TestKey k(0x66); return k; }

// Two nodes: A builds from its pool, D (not yet a producer) imports what travels on the wire.
class TwoLedgerTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DatabaseSettings settings;
        if (GetParam() == Dialect::SQLITE) {
            settings.url = "sqlite:" + (dir / "second" / "velmora.db").string();
        } else {
            adminUrl = std::getenv("VELMORA_TEST_PG");  // NOLINT(concurrency-mt-unsafe)
            secondName = "velmora_t2_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++);
            admin() << "create database " + secondName;
            settings.url = adminUrl.substr(0, adminUrl.rfind('/')) + "/" + secondName;
        }
        second = std::make_unique<Database>(settings);
        MigrationRunner(*second).migrate(1'000'000);
        other = std::make_unique<Ledger>(*second, consensus, keyD(), dir / "d");
        ledger->seed();
        other->seed();
    }
    void TearDown() override {
        other.reset();
        second.reset();
        if (!secondName.empty()) admin() << "drop database if exists " + secondName + " with (force)";
        BlockWorld::TearDown();
    }
    soci::session& admin() {
        if (!adminSession) {
            DatabaseSettings s;
            s.url = adminUrl;
            adminSession = std::make_unique<soci::session>(soci::postgresql, DatabaseLocation::parse(s).postgresConnectString);
        }
        return *adminSession;
    }
    static std::vector<std::string> stateHashes(Ledger& l) {
        std::vector<std::string> out;
        for (const auto& s : l.stateManager.allAccountStates()) out.push_back(s->getHash());
        for (const auto& s : l.stateManager.allPromoterStates()) out.push_back(s->getHash());
        for (const auto& s : l.stateManager.allTokenStates()) out.push_back(s->getHash());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string adminUrl;
    std::string secondName;
    std::unique_ptr<soci::session> adminSession;
    std::unique_ptr<Database> second;
    std::unique_ptr<Ledger> other;
};

TEST_P(TwoLedgerTest, ABlockBuiltFromAPoolImportsIntoASecondLedgerWithTheSameTipAndStateRoot) {
    for (int i = 0; i < 5; ++i) ledger->pendTransfer(userKey(), i, "1.5");
    ledger->pendRegistration(userKey(), 5, keyD().publicHex());
    std::vector<std::string> seen;
    other->eventBus.subscribe<BlockCommittedEvent>([&](const BlockCommittedEvent&) { seen.push_back("committed"); });
    other->eventBus.subscribe<SyncMode>([&](const SyncMode& m) { seen.push_back(std::string(m.name())); });

    auto built = ledger->blockManager.createMainBlock();
    ASSERT_EQ(built->getTransferTxList().size(), 5u);
    ASSERT_EQ(built->getPromoterTxList().size(), 1u);
    auto received = MessageUtil::ofMessage(MessageUtil::ofBlock(*built));
    other->blockManager.add(received);
    ledger->blockManager.add(built);

    EXPECT_EQ(other->blockManager.lastBlock()->getHash(), ledger->blockManager.lastBlock()->getHash());
    EXPECT_EQ(other->blockManager.lastMainBlock()->getStateMerkleHash(), built->getStateMerkleHash());
    EXPECT_EQ(stateHashes(*other), stateHashes(*ledger));
    EXPECT_EQ(other->txManager.count(), ledger->txManager.count());
    EXPECT_EQ(other->receiptRepo.count(), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"committed", "FULL"}));
    EXPECT_EQ(ledger->uTransactionRepo.count(), 0);
}

VELMORA_INSTANTIATE_DB_TEST(TwoLedgerTest);

}  // namespace
}  // namespace velmora::test
