#include <gtest/gtest.h>
#include <soci/soci.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "support/ledger/TestLedger.h"
#include "velmora/api/rest/ExplorerEndpoints.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/RewardTransactionRepo.h"
#include "velmora/repo/TransferTransactionRepo.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/Constants.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct KnownPeers final : NetworkApiService {
    void broadcast(std::shared_ptr<const Message>) override {}
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return known.load() + 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }
    std::atomic<int32_t> known{0};
};

// A chain seeded by the node's own start (the height-0 block and the epoch-1 genesis block of the built-in
// genesis) behind the explorer endpoint; tests add bare block and transaction rows on top of it.
class ExplorerEndpointsTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        consensus_.setTimeSlotDuration(12000);
        consensus_.setTimeSlotInterval(3000);
        dir_ = fs::temp_directory_path() / ("velmora-explorer-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        ledger_ = std::make_unique<test::TestLedger>(db(), consensus_, dir_, std::string(63, '0') + "5", &peers_);
        (*ledger_)->resolveGenesis();
        (*ledger_)->fixChainSpec();
        supply_ = std::make_unique<SupplyService>(*(*ledger_)->genesisHolder, *(*ledger_)->stateManager, settings_);
        ExplorerEndpoints::addTo(router_, {*(*ledger_)->blockManager, *(*ledger_)->txManager, peers_, *supply_});
        zero_ = (*ledger_)->mainBlockRepo->findTopByOrderByHeightAsc();
        epochOne_ = (*ledger_)->blockManager->lastGenesisBlock();
    }
    void TearDown() override {
        supply_.reset();
        ledger_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        DbFixture::TearDown();
    }

    Json info() {
        HttpRequest request;
        request.method = "GET";
        request.target = request.path = "/api/v1/explorer/info";
        const HttpResponse response = router_.serve(request);
        EXPECT_EQ(response.status, 200) << response.body;
        return *Json::parse(response.body).find("payload");
    }
    static std::string number(const Json& payload, const char* name) { return payload.find(name)->numberText(); }

    // A bare main block row with its reward and `transfers` user transactions.
    std::shared_ptr<MainBlock> block(int64_t height, int64_t timestamp, int transfers) {
        auto b = std::make_shared<MainBlock>(timestamp, height, "p", "block" + std::to_string(height), "s", "pk", "t",
                                             "s", "r");
        (*ledger_)->mainBlockRepo->save(*b);
        const std::string wallet = "0x00000000000000000000000000000000000000aa";
        RewardTx reward(timestamp, Decimal::parse("0.00000000"), consensus_.getGenesisAddress(),
                        "reward" + std::to_string(height), "s", "pk", Decimal::parse("10.00000000"), wallet, b);
        (*ledger_)->rewardTransactionRepo->save(reward);
        for (int i = 0; i < transfers; ++i) {
            TransferTx t(timestamp, Decimal::parse("0.01000000"), wallet,
                         "transfer" + std::to_string(height) + "-" + std::to_string(i), "s", "pk",
                         Decimal::parse("1.00000000"), wallet, std::nullopt, b);
            (*ledger_)->transferTransactionRepo->save(t);
        }
        return b;
    }

    ConsensusProperties consensus_;
    Settings settings_ = Settings::load({}, {});
    KnownPeers peers_;
    fs::path dir_;
    std::unique_ptr<test::TestLedger> ledger_;
    std::unique_ptr<SupplyService> supply_;
    RestRouter router_{[] { return int64_t{1'790'000'000'000}; }};
    std::shared_ptr<MainBlock> zero_;
    std::shared_ptr<GenesisBlock> epochOne_;
};

TEST_P(ExplorerEndpointsTest, AFreshChainAnswersItsGenesisFiguresInFieldOrder) {
    const Json payload = info();
    std::vector<std::string> names;
    for (const auto& [name, value] : payload.asObject()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"nodesCount", "blocksCount", "transactionsCount", "blockProductionTime",
                                               "transactionsPerSecond", "currentEpochNumber", "currentEpochDate",
                                               "validatorsCount", "maxSupply", "circulatingSupply"}));
    EXPECT_EQ(number(payload, "nodesCount"), "1");  // no peer known: the node itself
    EXPECT_EQ(number(payload, "blocksCount"), "2");
    EXPECT_EQ(number(payload, "transactionsCount"), "0");
    // Milliseconds per height from the height-0 block to the epoch-1 genesis block at height 1.
    EXPECT_EQ(payload.find("blockProductionTime")->asInt64(), epochOne_->getTimestamp() - zero_->getTimestamp());
    EXPECT_EQ(number(payload, "transactionsPerSecond"), "0.0000");
    EXPECT_EQ(number(payload, "currentEpochNumber"), "1");
    EXPECT_EQ(payload.find("currentEpochDate")->asInt64(), epochOne_->getTimestamp());
    EXPECT_EQ(payload.find("validatorsCount")->asInt64(), static_cast<int64_t>(epochOne_->getActivePromoters().size()));
    EXPECT_EQ(number(payload, "maxSupply"), "1E+8");
    EXPECT_EQ(number(payload, "circulatingSupply"), supply_->report().circulating.toString());

    peers_.known = 4;
    EXPECT_EQ(number(info(), "nodesCount"), "5");
}

// The rate counts the user transactions of the last 100 heights over their span plus one full slot.
TEST_P(ExplorerEndpointsTest, TheRateWindowReachesBackAtMostOneHundredHeights) {
    const int64_t t = epochOne_->getTimestamp();
    auto first = block(2, t + 15000, 0);
    Json payload = info();
    EXPECT_EQ(number(payload, "transactionsPerSecond"), "0.0000");  // its reward alone
    EXPECT_EQ(number(payload, "transactionsCount"), "1");
    EXPECT_EQ(number(payload, "blocksCount"), "3");

    for (int i = 0; i < 3; ++i) {
        TransferTx tx(t, Decimal::parse("0.01000000"), "0xa", "late" + std::to_string(i), "s", "pk",
                      Decimal::parse("1.00000000"), std::string("0xb"), std::nullopt, first);
        (*ledger_)->transferTransactionRepo->save(tx);
    }
    EXPECT_EQ(number(info(), "transactionsPerSecond"), "0.2000");  // 3 / 15.000000

    // Tip 250: the window starts at 151, so block 100 and its five transfers fall out of it; 4 user
    // transactions over 25 s + one slot.
    block(100, t + 1'000'000, 5);
    block(151, t + 2'000'000, 2);
    auto tip = block(250, t + 2'025'000, 2);
    payload = info();
    EXPECT_EQ(number(payload, "transactionsPerSecond"), "0.1000");
    EXPECT_EQ(number(payload, "transactionsCount"), "16");
    EXPECT_EQ(number(payload, "blocksCount"), "6");
    EXPECT_EQ(payload.find("blockProductionTime")->asInt64(), (tip->getTimestamp() - zero_->getTimestamp()) / 250);

    // A later epoch genesis block names the current epoch and its producers; its height counts for the
    // production time even above the last main block.
    const std::vector<std::string> keys = {"02aa", "02bb", "02cc", "02dd", "02ee"};
    GenesisBlock next(t + 2'100'000, 260, tip->getHash(), "", "", "", 2, keys, 5);
    next.setHash("epoch2");
    (*ledger_)->genesisBlockRepo->save(next);
    payload = info();
    EXPECT_EQ(number(payload, "currentEpochNumber"), "2");
    EXPECT_EQ(payload.find("currentEpochDate")->asInt64(), t + 2'100'000);
    EXPECT_EQ(number(payload, "validatorsCount"), "5");
    EXPECT_EQ(number(payload, "blocksCount"), "7");
    EXPECT_EQ(payload.find("blockProductionTime")->asInt64(), (t + 2'100'000 - zero_->getTimestamp()) / 260);
}

// The whole answer, byte for byte, on a ledger whose rate window holds an epoch genesis block and gaps between
// heights, and whose older blocks lie below the window: the text the endpoint answered before its window was read
// by counts alone.
TEST_P(ExplorerEndpointsTest, TheWholeAnswerStaysByteForByteTheSame) {
    const int64_t t = epochOne_->getTimestamp();
    for (int64_t h = 2; h <= 40; ++h) block(h, t + h * 15000, static_cast<int>(h % 4));
    block(120, t + 1'500'000, 7);
    block(141, t + 1'800'000, 3);
    GenesisBlock inside(t + 1'900'000, 150, "block141", "", "", "", 2, {"02aa", "02bb", "02cc"}, 3);
    inside.setHash("epoch2");
    (*ledger_)->genesisBlockRepo->save(inside);
    for (int64_t h = 151; h <= 240; h += 3) block(h, t + 1'900'000 + h * 1000, static_cast<int>(h % 5));
    peers_.known = 2;
    HttpRequest request;
    request.method = "GET";
    request.target = request.path = "/api/v1/explorer/info";
    EXPECT_EQ(router_.serve(request).body,
              R"({"timestamp":1790000000000,"version":"1.1.0","payload":{"nodesCount":3,"blocksCount":74,)"
              R"("transactionsCount":200,"blockProductionTime":8983,"transactionsPerSecond":0.1785,)"
              R"("currentEpochNumber":2,"currentEpochDate":1751470742559,"validatorsCount":3,"maxSupply":1E+8,)"
              R"("circulatingSupply":0E-8}})");
}

// A failing read is not turned into a figure: the error mapping answers it.
TEST_P(ExplorerEndpointsTest, AStoreThatCannotBeReadIsAnErrorNotAZero) {
    db().inTransaction(TxMode::READ_WRITE,
                       [](soci::session& s) { s << "alter table main_block rename to lost_blocks"; });
    HttpRequest request;
    request.method = "GET";
    request.target = request.path = "/api/v1/explorer/info";
    EXPECT_EQ(router_.serve(request).status, 500);
}

VELMORA_INSTANTIATE_DB_TEST(ExplorerEndpointsTest);

}  // namespace
}  // namespace velmora
