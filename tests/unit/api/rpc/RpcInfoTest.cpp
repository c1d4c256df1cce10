/*
 * Tests the reads that describe the node, its chain settings, statistics, current epoch, method
 * table and genesis. Most tests use a node just started on a new chain, and expected values come
 * from literals or from the node's own components. A second fixture uses the seeded ledger,
 * because it needs epochs with chosen validators and a fixed clock. Peer count, sync status and
 * stored epochs are changed under a running service, and the next call has to show the change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/rpc/RpcWorld.h"
#include "support/DbFixture.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/DecimalJson.h"

namespace velmora::test {
namespace {

// A node right after the first start of a new chain with the embedded settings: the built-in genesis with its
// height-0 main block and epoch-1 genesis block.
class RpcInfoTest : public DbFixture, public RpcCalls {
protected:
    // The base SetUp may skip or fail the test; returning then leaves the pointers null and dir
    // empty, which TearDown allows for. Otherwise the order matters: the schema first, then the
    // node, its genesis and its chain spec, and last the services that take references into the
    // node.
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        // Nothing is passed in, so the embedded settings apply unchanged.
        settings = std::make_unique<Settings>(Settings::load({}, {}));
        consensus = std::make_unique<ConsensusProperties>(ConsensusProperties::fromSettings(*settings));
        nodeProperties = std::make_unique<NodeProperties>(NodeProperties::fromSettings(*settings));
        // Process id and counter keep parallel runs and the tests of one run apart. The remove_all
        // after it clears what an earlier process with the same id may have left.
        dir = std::filesystem::temp_directory_path() /
              ("velmora-rpc-info-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        node = std::make_unique<TestLedger>(db(), *consensus, dir, std::string(63, '0') + "7");
        (*node)->resolveGenesis();
        (*node)->fixChainSpec();
        supply = std::make_unique<SupplyService>(*(*node)->genesisHolder, *(*node)->stateManager, *settings);
        service = std::make_unique<VelmoraRpcService>(
            rpcCollaborators(**node, peers, *nodeProperties, node->syncStatus, *supply));
        // This inherited plain pointer owns nothing, so it is valid just until TearDown resets
        // service.
        rpc = service.get();
    }
    // The service goes before the node it refers to, and the files go after the node that uses
    // them. The error_code form of remove_all reports a file system error without throwing, so the
    // base TearDown still runs.
    void TearDown() override {
        service.reset();
        node.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        DbFixture::TearDown();
    }

    static inline int counter = 0;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ConsensusProperties> consensus;
    std::unique_ptr<NodeProperties> nodeProperties;
    std::filesystem::path dir;
    std::unique_ptr<TestLedger> node;
    // Its size counts this node as well, so a size of 4 is reported as 3 peers and 4 nodes.
    test::StaticPeers peers;
    std::unique_ptr<SupplyService> supply;
    std::unique_ptr<VelmoraRpcService> service;
};

TEST_P(RpcInfoTest, TheChainSpecReportsTheEmbeddedSettingsAtTheirOwnScale) {
    const Json spec = call("velmora_getChainSpec");
    EXPECT_EQ(keys(spec),
              "networkId,digest,genesisHash,epochHeight,timeSlotDurationMs,timeSlotIntervalMs,slotPeriodMs,"
              "validatorsCount,rotatingProducerSeats,blockCapacity,rewardBlock,rewardHalvingPeriod,rewardTailFloor,"
              "treasuryFeeShareBps,minimumFee,validatorRegistrationFee,validatorDeposit,tokenCreateFee,"
              "tokenActivationHeight,maxSupply,treasuryAddress,amountScale");
    // The values are written JSON text, so they pin the notation too: amounts carry no padding
    // zeros, and a supply of 100 million is written 1E+8. Strings carry their quotes.
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"digest", Json::string((*node)->chainSpecHolder->digest()).write()},
        {"genesisHash", Json::string((*node)->genesisHolder->genesisHash()).write()},
        {"epochHeight", "17000"},
        {"slotPeriodMs", "15000"},
        {"validatorsCount", "21"},
        {"rewardBlock", "10"},
        {"rewardTailFloor", "0.5"},
        {"minimumFee", "0.01"},
        {"validatorRegistrationFee", "3"},
        {"validatorDeposit", "2000"},
        {"tokenCreateFee", "5"},
        {"maxSupply", "1E+8"},
        {"treasuryAddress", R"("0x0000000000000000000000000000000000000000")"},
        {"amountScale", "8"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(member(spec, name), value) << name;
}

TEST_P(RpcInfoTest, AFreshChainReportsItsTwoBlocksAndTheFirstEpoch) {
    LedgerContext& l = **node;
    const auto tip = l.blockManager->lastBlock();
    const auto zero = l.blockManager->allByHeightIn({0}).front();

    const Json info = call("velmora_getInfo", "[]");
    EXPECT_EQ(keys(info),
              "chainId,chainSpecDigest,genesisHash,version,apiVersion,wireProtocolVersion,nodeKey,tip,epoch,"
              "syncStatus,synchronized,chainCorrupt,peers,finality");
    EXPECT_EQ(member(info, "chainId"), Json::string(consensus->getNetworkId()).write());
    // These versions are literals, so a change of any of them has to be made here too.
    EXPECT_EQ(member(info, "version"), R"("0.1.14")");
    EXPECT_EQ(member(info, "apiVersion"), R"("1.1.0")");
    EXPECT_EQ(member(info, "wireProtocolVersion"), R"("3.4.0")");
    EXPECT_EQ(member(info, "nodeKey"), Json::string(l.nodeKeyHolder->getPublicKeyAsHexString()).write());
    EXPECT_EQ(member(info, "tip"), R"({"height":1,"hash":")" + tip->getHash() + R"(","timestamp":)" +
                                       std::to_string(tip->getTimestamp()) + "}");
    EXPECT_EQ(member(info, "epoch"), "1");
    EXPECT_EQ(member(info, "peers"), "0");
    EXPECT_EQ(member(info, "finality"), R"("instant")");

    // Unknown named parameters are ignored, while a surplus positional one is refused, as the end
    // of this test shows.
    const Json stats = call("velmora_getStats", R"({"ignored":true})");
    EXPECT_EQ(keys(stats),
              "nodesCount,blocksCount,transactionsCount,pendingTransactions,blockProductionTimeMs,"
              "transactionsPerSecond,epoch,epochStart,validatorsCount,maxSupply,circulatingSupply");
    EXPECT_EQ(member(stats, "nodesCount"), "1");
    EXPECT_EQ(member(stats, "blocksCount"), "2");
    // Four decimals are kept even for zero.
    EXPECT_EQ(member(stats, "transactionsPerSecond"), "0.0000");
    // With two blocks, the production time is the gap between their timestamps.
    EXPECT_EQ(member(stats, "blockProductionTimeMs"), std::to_string(tip->getTimestamp() - zero->getTimestamp()));
    EXPECT_EQ(member(stats, "maxSupply"), "1E+8");
    EXPECT_EQ(member(stats, "circulatingSupply"), DecimalJson::number(supply->circulating()).write());
    // The configured cap on the active set is not the size of the set in force.
    const Json epoch = call("velmora_getEpoch");
    EXPECT_EQ(member(stats, "validatorsCount"), std::to_string(epoch.find("validators")->asArray().size()));

    EXPECT_EQ(keys(epoch),
              "index,genesisHeight,genesisHash,startTimestamp,epochHeight,nextGenesisHeight,slotPeriodMs,"
              "currentSlot,currentSlotOwner,activeAnchorCount,validators");
    EXPECT_EQ(member(epoch, "genesisHeight"), "1");
    // The genesis block is at height 1 and 17000 main blocks follow at heights 2 to 17001, so the
    // next genesis block is at 1 + 17000 + 1 = 17002.
    EXPECT_EQ(member(epoch, "nextGenesisHeight"), "17002");
    EXPECT_EQ(member(epoch, "index"), "1");

    peers.size = 4;
    EXPECT_EQ(member(call("velmora_getInfo"), "peers"), "3");
    EXPECT_EQ(member(call("velmora_getStats"), "nodesCount"), "4");

    const RpcError e = fail("velmora_getInfo", "[1]");
    EXPECT_EQ(e.code, RpcErrors::INVALID_PARAMS);
    EXPECT_EQ(e.message, "Too many positional parameters (expected 0)");
}

TEST_P(RpcInfoTest, SynchronizedNeedsTheStatusAndAnUnsetLatch) {
    struct Case {
        SyncStatus status;
        bool latch;
        const char* synchronized;
    };
    // The latch cannot be cleared, so it is set last.
    for (const Case& c :
         {Case{SyncStatus::SYNCHRONIZED, false, "true"}, Case{SyncStatus::PROCESSING, false, "false"},
          Case{SyncStatus::NOT_SYNCHRONIZED, false, "false"}, Case{SyncStatus::SYNCHRONIZED, true, "false"}}) {
        // The fourth case differs from the first in the latch alone, which shows that a corrupt
        // chain overrides a good status while syncStatus itself is reported unchanged.
        node->syncStatus.status = c.status;
        if (c.latch) (*node)->chainIntegrity->markCorrupt("test");
        const Json info = call("velmora_getInfo");
        EXPECT_EQ(member(info, "syncStatus"), Json::string(std::string(toString(c.status))).write());
        EXPECT_EQ(member(info, "synchronized"), c.synchronized) << toString(c.status) << c.latch;
        EXPECT_EQ(member(info, "chainCorrupt"), c.latch ? "true" : "false");
    }
}

TEST_P(RpcInfoTest, TheMethodListIsTheTableInOrderAndTheGenesisReadsBack) {
    // The order is part of the check, since the names are compared as one list. A new method has
    // to be added here at its place in the table, and the index 20 used below for
    // velmora_getBlocks shifts if it lands before that entry.
    const std::vector<std::string> table = {"velmora_methods",
                                            "velmora_getInfo",
                                            "velmora_getChainSpec",
                                            "velmora_getStats",
                                            "velmora_getAccount",
                                            "velmora_getBalance",
                                            "velmora_getNonce",
                                            "velmora_getTokenBalances",
                                            "velmora_getTransactionsByAddress",
                                            "velmora_sendTransfer",
                                            "velmora_sendToken",
                                            "velmora_sendRegisterValidator",
                                            "velmora_sendExitValidator",
                                            "velmora_sendRawTransaction",
                                            "velmora_getTransactionByHash",
                                            "velmora_waitForFinality",
                                            "velmora_estimateFee",
                                            "velmora_getTip",
                                            "velmora_getBlockByNumber",
                                            "velmora_getBlockByHash",
                                            "velmora_getBlocks",
                                            "velmora_getToken",
                                            "velmora_listTokens",
                                            "velmora_getTokenHolders",
                                            "velmora_listValidators",
                                            "velmora_getActiveValidators",
                                            "velmora_getValidator",
                                            "velmora_getEpoch",
                                            "velmora_getGenesis"};
    const Json methods = call("velmora_methods");
    std::vector<std::string> names;
    for (const Json& m : methods.asArray()) names.push_back(m.find("name")->asString());
    EXPECT_EQ(names, table);
    EXPECT_EQ(methods.asArray().front().write(),
              R"({"name":"velmora_methods","params":[],"description":"List every method with its parameter order"})");
    EXPECT_EQ(methods.asArray()[20].write(),
              R"({"name":"velmora_getBlocks","params":["fromHeight","toHeight","includeTransactions"],)"
              R"x("description":"Blocks in an inclusive height range (max 100)"})x");
    // Subscribing is not in the table, so a plain call cannot reach it.
    EXPECT_EQ(fail("velmora_subscribe").code, RpcErrors::METHOD_NOT_FOUND);

    const Json genesis = call("velmora_getGenesis");
    EXPECT_EQ(keys(genesis),
              "specVersion,networkId,createDate,signerPublicKey,anchors,treasury,founder,distribution,devFund,"
              "mainBlock,genesisBlock");
    // Reading the answer into a GenesisSpec and writing it again must give the same JSON, so the
    // genesis can be rebuilt from the answer. The next check ties it to the spec this node holds.
    EXPECT_EQ(GenesisSpec::fromJson(genesis).toJson(), genesis);
    EXPECT_EQ(genesis, (*node)->genesisHolder->spec().toJson());
}

VELMORA_INSTANTIATE_DB_TEST(RpcInfoTest);

// On the seeded test chain, where epochs can be stored at will.
class RpcEpochTest : public RpcWorld {};

// An epoch with an empty validator list must still be answered, with a null owner, since there is
// no producer to assign to the slot.
TEST_P(RpcEpochTest, AnEpochWithoutProducersHasNoSlotOwnerAndStillAnswers) {
    ledger->storeGenesis(GENESIS_TS + 30000, 2, {});
    // This is 30000 ms after the epoch's start, which falls in slot 2. The clock is fixed because
    // the slot is worked out from the current time.
    clock().setFixed(GENESIS_TS + 60000);
    const Json epoch = call("velmora_getEpoch");
    EXPECT_EQ(member(epoch, "currentSlotOwner"), "null");
    EXPECT_EQ(member(epoch, "index"), "2");
    EXPECT_EQ(member(epoch, "currentSlot"), "2");
    EXPECT_EQ(member(epoch, "validators"), "[]");

    // With producers the owner is one of them.
    ledger->storeGenesis(GENESIS_TS + 90000, 3, {keyB().publicHex()});
    // With B as the sole validator the owner is B whichever slot the time falls in, so the check
    // needs no slot arithmetic.
    clock().setFixed(GENESIS_TS + 91000);
    EXPECT_EQ(member(call("velmora_getEpoch"), "currentSlotOwner"), Json::string(keyB().publicHex()).write());
}

// A parameterized suite needs its own instantiation; the one for RpcInfoTest does not cover this
// class.
VELMORA_INSTANTIATE_DB_TEST(RpcEpochTest);

}  // namespace
}  // namespace velmora::test
