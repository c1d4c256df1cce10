/*
 * Drives the block endpoints through the router, without a socket, against a small seeded chain in
 * a test database. The fixture stores main and epoch genesis blocks at interleaved heights, and
 * the tests follow hashes from those blocks into request targets and compare the JSON payloads.
 * The gaps between heights of one kind are what make navigation and totals worth checking.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "service/block/BlockWorld.h"
#include "velmora/api/rest/BlockEndpoints.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora::test {
namespace {

// The block resources over a real ledger: main blocks at 0, 2, 3 and 5, epoch genesis blocks at 1 and 4.
class BlockEndpointsTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        // A skip or fatal failure in the base set-up does not stop this function by itself, and
        // the ledger may not be usable then.
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        // Seeding must come first: it provides the height 0 main block and the height 1 genesis
        // block read here.
        zero = ledger->ctx.mainBlockRepo->findTopByOrderByHeightAsc();
        first = ledger->ctx.genesisBlockRepo->findTopByOrderByHeightAsc();
        // The order of these calls decides the heights 2, 3, 4 and 5. Because g4 opens epoch 2, m2
        // and m3 belong to epoch 1 and m5 to epoch 2.
        m2 = ledger->storeHeader(GENESIS_TS + 3000, keyA());
        m3 = ledger->storeHeader(GENESIS_TS + 6000, keyB());
        g4 = ledger->storeGenesis(GENESIS_TS + 7000, 2, {keyA().publicHex(), keyB().publicHex()});
        m5 = ledger->storeHeader(GENESIS_TS + 9000, keyC());
        BlockEndpoints::addTo(router, *ledger->ctx.blockManager, *ledger->ctx.txManager, *ledger->ctx.epochService);
    }

    struct Answer {
        int status;
        Json payload;
    };

    // Serves the request in process and returns a copy of the payload. The payload is dereferenced
    // unchecked, so error answers must carry one as well.
    Answer get(const std::string& target) {
        HttpRequest request = HttpRequest::of("GET", target);
        const HttpResponse response = router.serve(request);
        return {response.status, *Json::parse(response.body).find("payload")};
    }

    // Both helpers need the member to be present. Tests for an absent member compare find() with
    // nullptr instead.
    static std::string text(const Json& json, const char* name) { return json.find(name)->asString(); }
    static int64_t number(const Json& json, const char* name) { return std::stoll(json.find(name)->numberText()); }

    // The fixed clock keeps answers independent of the time of the run.
    RestRouter router{[] { return int64_t{1'790'000'000'000}; }};
    std::shared_ptr<Block> zero, first;
    std::shared_ptr<MainBlock> m2, m3, m5;
    std::shared_ptr<GenesisBlock> g4;
};

TEST_P(BlockEndpointsTest, MainViewsCarryTheirEpochAndNavigationSkipsGenesisBlocks) {
    struct Case {
        std::string target;
        std::string hash;
        int64_t height;
        int64_t epochIndex;
    };
    const std::string base = "/api/v1/blocks/main/";
    // From height 0 the next main block is 2, past the genesis block at 1; from 3 it is 5, past
    // the one at 4. Going back from 5 skips 4 again and gives 3.
    const std::vector<Case> cases = {
        {base + zero->getHash(), zero->getHash(), 0, 0},
        {base + zero->getHash() + "/next", m2->getHash(), 2, 1},
        {base + m3->getHash() + "/next", m5->getHash(), 5, 2},
        {base + m5->getHash() + "/previous", m3->getHash(), 3, 1},
    };
    for (const auto& c : cases) {
        const Answer answer = get(c.target);
        ASSERT_EQ(answer.status, 200) << c.target << " " << answer.payload.write();
        EXPECT_EQ(text(answer.payload, "hash"), c.hash) << c.target;
        EXPECT_EQ(number(answer.payload, "height"), c.height) << c.target;
        EXPECT_EQ(number(answer.payload, "epochIndex"), c.epochIndex) << c.target;
        EXPECT_EQ(number(answer.payload, "transactionsCount"), 0) << c.target;
    }
    const Answer view = get(base + m3->getHash());
    EXPECT_EQ(text(view.payload, "publicKey"), keyB().publicHex());
    EXPECT_EQ(text(view.payload, "previousHash"), m2->getHash());
    EXPECT_EQ(text(view.payload, "merkleHash"), "t");
    EXPECT_EQ(view.payload.find("stateMerkleHash"), nullptr);
}

TEST_P(BlockEndpointsTest, GenesisViewsListTheirKeysCountAndNoProducer) {
    // Navigation stays within one kind here too: after the genesis block at 1 comes the one at 4,
    // past main blocks 2 and 3.
    const Answer answer = get("/api/v1/blocks/genesis/" + first->getHash() + "/next");
    ASSERT_EQ(answer.status, 200) << answer.payload.write();
    EXPECT_EQ(text(answer.payload, "hash"), g4->getHash());
    EXPECT_EQ(number(answer.payload, "epochIndex"), 2);
    EXPECT_EQ(number(answer.payload, "validatorsCount"), 2);
    // Signature and public key are present but empty, while the key list is left out and only its
    // count is sent.
    EXPECT_EQ(text(answer.payload, "signature"), "");
    EXPECT_EQ(text(answer.payload, "publicKey"), "");
    EXPECT_EQ(answer.payload.find("activePromoters"), nullptr);
}

TEST_P(BlockEndpointsTest, UnknownHashesAndMissingNeighboursAreNotFound) {
    std::string upper = m2->getHash();
    // std::toupper is defined only for unsigned char values and EOF, hence the inner cast.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string main = "/api/v1/blocks/main/";
    const std::string genesis = "/api/v1/blocks/genesis/";
    // Covers both ends of each kind, hashes of the other kind, and an upper-case hash, since
    // lookup is case sensitive. The message repeats the hash exactly as requested.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {main + zero->getHash() + "/previous", "Block before " + zero->getHash() + " not found"},
        {main + m5->getHash() + "/next", "Block after " + m5->getHash() + " not found"},
        {genesis + first->getHash() + "/previous", "Block before " + first->getHash() + " not found"},
        {genesis + g4->getHash() + "/next", "Block after " + g4->getHash() + " not found"},
        {main + g4->getHash(), "Block " + g4->getHash() + " not found"},
        {genesis + m2->getHash(), "Block " + m2->getHash() + " not found"},
        {main + upper, "Block " + upper + " not found"},
    };
    for (const auto& [target, message] : cases) {
        const Answer answer = get(target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(text(answer.payload, "message"), message) << target;
    }
}

TEST_P(BlockEndpointsTest, PagesCarryTheTrueTotalAndRefuseUnknownSortFields) {
    struct Case {
        std::string target;
        int status;
        int64_t total;
        size_t items;
    };
    // Four main blocks exist, at 0, 2, 3 and 5, so a page of size 3 holds three. Page 9 lies past
    // the end and is an empty list with the total still 4, not an error. The zeros in the 400 row
    // are not compared.
    const std::vector<Case> cases = {
        {"/api/v1/blocks/main?size=3", 200, 4, 3},
        {"/api/v1/blocks/main?page=9&size=3", 200, 4, 0},
        {"/api/v1/blocks/genesis", 200, 2, 2},
        {"/api/v1/blocks/main?sortBy=nothingSuch", 400, 0, 0},
    };
    for (const auto& c : cases) {
        const Answer answer = get(c.target);
        // Asserting here ends the test before the lines below look for members that an error
        // payload need not have.
        ASSERT_EQ(answer.status, c.status) << c.target << " " << answer.payload.write();
        if (c.status != 200) continue;
        EXPECT_EQ(number(answer.payload, "total"), c.total) << c.target;
        EXPECT_EQ(answer.payload.find("list")->asArray().size(), c.items) << c.target;
    }
    // Newest stored first by default.
    const Answer latest = get("/api/v1/blocks/main?size=1");
    EXPECT_EQ(text(latest.payload.find("list")->asArray().front(), "hash"), m5->getHash());
}

// TEST_P bodies run only for an instantiated suite, so this line is what makes the tests above
// execute.
VELMORA_INSTANTIATE_DB_TEST(BlockEndpointsTest);

}  // namespace
}  // namespace velmora::test
