/*
 * Tests the RPC reads of blocks, block ranges and validators on a seeded ledger that holds a main
 * block at height 0 and a genesis block at height 1. A test may first change the ledger by
 * committing a block, states or a new epoch; it then sends a method name and JSON text parameters
 * through call, or through fail when an error is expected. Many answers are compared as written
 * JSON text, so member order and number or string form count too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/rpc/RpcWorld.h"
#include "velmora/entity/state/PromoterState.h"

namespace velmora::test {
namespace {

class RpcBlocksTest : public RpcWorld {};

// A fourth key, which the seeded epoch does not list. The function-local static is built on the
// first call and the same object is returned from then on.
const TestKey& keyD() {
    static TestKey k(0x66);
    return k;
}

TEST_P(RpcBlocksTest, BlocksOfBothKindsShowTheirOwnMembers) {
    // The committed block takes height 2 and holds two transactions, the reward first and then
    // this transfer. The checks on transactionsCount and txs rely on that.
    ledger->pendTransfer(userKey(), 0, "1");
    const auto main = commitBlock();

    const Json zero = call("velmora_getBlockByNumber", "[0]");
    EXPECT_EQ(keys(zero),
              "type,height,hash,previousHash,timestamp,producer,signature,epochIndex,transactionMerkleHash,"
              "stateMerkleHash,receiptMerkleHash,transactionsCount");
    EXPECT_EQ(member(zero, "epochIndex"), "0");

    // Named parameters work as well as positional ones, and a height may come as a string. The
    // flag is true here, yet a genesis block still shows no transactions member.
    const Json genesis = call("velmora_getBlockByNumber", R"({"height":"1","includeTransactions":true})");
    EXPECT_EQ(keys(genesis),
              "type,height,hash,previousHash,timestamp,producer,signature,epochIndex,activeAnchorCount,validators,"
              "transactionsCount");
    EXPECT_EQ(member(genesis, "type"), R"("genesis")");
    EXPECT_EQ(member(genesis, "producer"), R"("")");
    EXPECT_EQ(member(genesis, "signature"), R"("")");
    EXPECT_EQ(member(genesis, "transactionsCount"), "0");
    EXPECT_EQ(member(genesis, "validators"),
              R"([")" + keyA().publicHex() + R"(",")" + keyB().publicHex() + R"(",")" + keyC().publicHex() + R"("])");

    const Json full = call("velmora_getBlockByHash", "[\"" + main->getHash() + "\",true]");
    EXPECT_EQ(member(full, "type"), R"("main")");
    EXPECT_EQ(member(full, "epochIndex"), "1");
    EXPECT_EQ(member(full, "transactionsCount"), "2");
    const Json::Array& txs = full.find("transactions")->asArray();
    ASSERT_EQ(txs.size(), 2u);
    EXPECT_EQ(member(txs[0], "type"), R"("reward")");
    EXPECT_EQ(member(txs[1], "type"), R"("transfer")");
    for (const Json& tx : txs) EXPECT_TRUE(tx.find("receipt")->isObject());
    // Without the flag the member is left out entirely, not written as null or as an empty list.
    EXPECT_EQ(member(call("velmora_getBlockByHash", "[\"" + main->getHash() + "\"]"), "transactions"), "<absent>");

    // The views the WebSocket pushes are the same.
    EXPECT_EQ(service->committedBlockView(main->getHash(), true), full);
    EXPECT_EQ(service->committedBlockTransactions(main->getHash()), *full.find("transactions"));
    EXPECT_EQ(service->committedBlockTransactions(genesis.find("hash")->asString()), Json::array());
    EXPECT_FALSE(service->committedBlockView("nope", false));

    // This comparison must come before storeGenesis, which adds a genesis block for epoch 2 and so
    // moves the tip away from height 2.
    EXPECT_EQ(call("velmora_getTip"), call("velmora_getBlockByNumber", "[2]"));
    ledger->storeGenesis(main->getTimestamp() + 1, 2, {keyB().publicHex()});
    EXPECT_EQ(member(call("velmora_getTip"), "type"), R"("genesis")");
}

TEST_P(RpcBlocksTest, LookupsReportWhatIsMissingInTheirOrder) {
    struct Case {
        const char* method;
        const char* params;
        int32_t code;
        const char* message;
    };
    // A height of -1 is a well-formed integer, so it ends as not found, while 1.5 fails as a
    // parameter. The not-found messages repeat the requested height, hash or key.
    const std::vector<Case> cases = {
        {"velmora_getBlockByNumber", "[99]", RpcErrors::NOT_FOUND, "Block #99 not found"},
        {"velmora_getBlockByNumber", "[-1]", RpcErrors::NOT_FOUND, "Block #-1 not found"},
        // A missing block is reported before a malformed flag.
        {"velmora_getBlockByNumber", R"([99,"yes"])", RpcErrors::NOT_FOUND, "Block #99 not found"},
        {"velmora_getBlockByNumber", R"([0,"yes"])", RpcErrors::INVALID_PARAMS,
         "Parameter 'includeTransactions' must be a boolean"},
        {"velmora_getBlockByNumber", "[1.5]", RpcErrors::INVALID_PARAMS, "Parameter 'height' must be an integer"},
        {"velmora_getBlockByNumber", "[]", RpcErrors::INVALID_PARAMS, "Missing parameter 'height'"},
        {"velmora_getBlockByHash", R"(["ABC"])", RpcErrors::NOT_FOUND, "Block ABC not found"},
        {"velmora_getValidator", R"(["02ff"])", RpcErrors::NOT_FOUND, "Validator 02ff not found"},
        {"velmora_getValidator", "{}", RpcErrors::INVALID_PARAMS, "Missing parameter 'key'"},
    };
    for (const Case& c : cases) {
        const RpcError e = fail(c.method, c.params);
        EXPECT_EQ(e.code, c.code) << c.method << " " << c.params;
        EXPECT_EQ(e.message, c.message) << c.method << " " << c.params;
        EXPECT_FALSE(e.data);
    }
}

TEST_P(RpcBlocksTest, RangesHoldAtMostAHundredHeightsSortedAndSkipWhatIsMissing) {
    struct Case {
        const char* params;
        int32_t code;  // 0: answered
        // The heights expected in the answer, in this order; not read when code is an error.
        std::vector<int64_t> heights;
    };
    // The bound counts both ends: [0,99] is 100 heights and passes, [5,105] is 101 and fails. The
    // same holds at the top, where a start ending in 5708 gives 100 heights and one ending in 5707
    // gives 101. A negative start is answered with LIMIT even for a short range such as [-1,3]. A
    // number one above the 64-bit maximum, a reversed range and a null end are parameter errors
    // instead.
    const std::vector<Case> cases = {
        {"[0,1]", 0, {0, 1}},
        {"[0,99]", 0, {0, 1}},
        {"[5,104]", 0, {}},
        {"[50,60]", 0, {}},
        // Ranges that end at the top of the 64-bit heights: the listing must not step past them.
        {"[9223372036854775800,9223372036854775807]", 0, {}},
        {"[9223372036854775807,9223372036854775807]", 0, {}},
        {"[9223372036854775708,9223372036854775807]", 0, {}},
        {"[\"9223372036854775800\",\"9223372036854775807\"]", 0, {}},
        {"[9223372036854775707,9223372036854775807]", RpcErrors::LIMIT, {}},
        {"[0,9223372036854775807]", RpcErrors::LIMIT, {}},
        {"[-9223372036854775808,-9223372036854775800]", RpcErrors::LIMIT, {}},
        {"[9223372036854775807,9223372036854775808]", RpcErrors::INVALID_PARAMS, {}},
        {"[10,null,true]", RpcErrors::INVALID_PARAMS, {}},
        {"[5,105]", RpcErrors::LIMIT, {}},
        {"[-1,3]", RpcErrors::LIMIT, {}},
        {"[-9223372036854775808,9223372036854775807]", RpcErrors::LIMIT, {}},
        {"[7,6]", RpcErrors::INVALID_PARAMS, {}},
    };
    for (const Case& c : cases) {
        if (c.code != 0) {
            EXPECT_EQ(fail("velmora_getBlocks", c.params).code, c.code) << c.params;
            continue;
        }
        const Json blocks = call("velmora_getBlocks", c.params);
        std::vector<int64_t> heights;
        for (const Json& b : blocks.asArray()) heights.push_back(b.find("height")->asInt64());
        EXPECT_EQ(heights, c.heights) << c.params;
    }
    EXPECT_EQ(fail("velmora_getBlocks", "[5,105]").message, "At most 100 blocks per call");
    EXPECT_EQ(fail("velmora_getBlocks", "[7,6]").message, "toHeight must be >= fromHeight");
    EXPECT_EQ(fail("velmora_getBlocks", "[10,null,true]").message, "Missing parameter 'toHeight'");
}

TEST_P(RpcBlocksTest, ValidatorsShowTheirStateAndWhetherTheEpochListsThem) {
    // D registered first and is not in the epoch; C is banned but still listed.
    auto d = std::make_shared<PromoterState>(keyD().publicHex(), keyD().address(), T0 - 1000);
    auto c = std::make_shared<PromoterState>(keyC().publicHex(), keyC().address(), T0);
    c->setBanned(true);
    ledger->commitStates({d, c});

    // The active member follows the epoch's list, not the ban, so C is active and banned at once.
    EXPECT_EQ(call("velmora_getValidator", "[\"" + keyC().publicHex() + "\"]").write(),
              R"({"key":")" + keyC().publicHex() + R"(","walletAddress":")" + keyC().address() +
                  R"(","registeredAt":)" + std::to_string(T0) + R"(,"active":true,"banned":true,"exited":false})");
    EXPECT_EQ(member(call("velmora_getValidator", "[\"" + keyD().publicHex() + "\"]"), "active"), "false");

    // Pages count from 0. The three seeded validators and D make 4, and 4 at 2 per page gives 2
    // pages.
    const Json page = call("velmora_listValidators", R"({"page":0,"size":2})");
    EXPECT_EQ(member(page, "total"), "4");
    EXPECT_EQ(member(page, "totalPages"), "2");
    EXPECT_EQ(member(page.find("list")->asArray()[0], "key"), Json::string(keyD().publicHex()).write());

    // The epoch's order, and a key without a state shown by its key alone.
    const std::string unknown = "03" + std::string(64, 'e');
    // The new epoch drops B, so B turns inactive although its state can still be read.
    ledger->storeGenesis(GENESIS_TS + 30000, 2, {keyC().publicHex(), unknown, keyA().publicHex()});
    const Json active = call("velmora_getActiveValidators");
    ASSERT_EQ(active.asArray().size(), 3u);
    EXPECT_EQ(member(active.asArray()[0], "key"), Json::string(keyC().publicHex()).write());
    EXPECT_EQ(active.asArray()[1].write(), R"({"key":")" + unknown + R"("})");
    EXPECT_EQ(member(active.asArray()[2], "active"), "true");
    EXPECT_EQ(member(call("velmora_getValidator", "[\"" + keyB().publicHex() + "\"]"), "active"), "false");
}

// TEST_P declares a pattern; without this line none of the tests above would run.
VELMORA_INSTANTIATE_DB_TEST(RpcBlocksTest);

}  // namespace
}  // namespace velmora::test
