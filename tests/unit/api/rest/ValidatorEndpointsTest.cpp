/*
 * Runs the validator REST routes against a test ledger and checks the status, paging and error
 * answers. Each test first shapes the chain with headers, epoch genesis blocks and promoter
 * states, then sends requests through the router that SetUp has filled. Statuses are derived from
 * both sources: the latest epoch genesis block says who is listed and when the epoch began, and
 * the promoter state says who is banned, exited or registered late. The order of the commits
 * matters, since it decides the row ids that default paging sorts by.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "api/rest/RestWorld.h"
#include "velmora/api/rest/ValidatorEndpoints.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"

namespace velmora::test {
namespace {

// Each fill byte gets one key, made on first use and kept for the whole run. References and
// pointers to the keys stay valid because std::map does not move its elements when others are
// added, and the status table relies on that by storing addresses.
const TestKey& key(uint8_t fill) {
    static std::map<uint8_t, TestKey> keys;
    return keys.try_emplace(fill, fill).first->second;
}

// The validator resource over a real ledger. The genesis holds the anchors A, B and C (registered at T0, listed
// by the epoch-1 genesis block at height 1); the epoch height is 3.
class ValidatorEndpointsTest : public RestWorld {
protected:
    void SetUp() override {
        RestWorld::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the ledger is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ValidatorEndpoints::addTo(router, *ledger->ctx.stateManager, *ledger->ctx.blockManager,
                                  *ledger->ctx.mainBlockRepo, ledger->ctx.consensus);
    }

    // Commits one state per call, so the order of calls is the order in which rows are written.
    // For a key that already has a state, as with anchor C, the new state takes its place and the
    // total does not grow.
    void promoter(const TestKey& k, int64_t createDate, bool banned = false, bool exited = false) {
        auto state = std::make_shared<PromoterState>(k.publicHex(), k.address(), createDate);
        state->setBanned(banned);
        state->setExited(exited);
        ledger->commitStates({state});
    }

    // Collects one member from each list entry as JSON text, so strings keep their quotes and
    // expected values have to go through quoted(). The member has to be present in every entry,
    // because the result of find is dereferenced unchecked.
    static std::vector<std::string> field(const Answer& answer, const char* name) {
        std::vector<std::string> out;
        for (const auto& item : answer.list()) out.push_back(item.find(name)->write());
        return out;
    }
    static std::string quoted(const std::string& text) { return "\"" + text + "\""; }
};

// The rows show which rule wins: a ban beats an exit, an exit beats being listed, and being listed
// gives ACTIVE. For the rest, only a registration later than the epoch's start is PENDING; one at
// the exact start time is already STANDBY.
TEST_P(ValidatorEndpointsTest, StatusFollowsBanExitListingAndRegistrationTime) {
    ledger->seed();
    // A produces this block and the one at height 4, so its row has to show the later one.
    ledger->storeHeader(GENESIS_TS + 3000, keyA());  // height 2
    const int64_t epochStart = GENESIS_TS + 5000;
    const auto g = ledger->storeGenesis(
        epochStart, 2,
        {keyA().publicHex(), keyB().publicHex(), keyC().publicHex(), key(0x66).publicHex()});  // height 3
    const auto last = ledger->storeHeader(epochStart + 3000, keyA());                          // height 4
    promoter(keyC(), T0, true, true);
    promoter(key(0x66), T0 + 100, false, true);
    // One millisecond past the start of the epoch, next to a key registered exactly at it, to pin
    // the boundary between PENDING and STANDBY.
    promoter(key(0x77), epochStart + 1);
    promoter(key(0x88), epochStart);
    promoter(key(0x99), T0 + 200);

    struct Row {
        const TestKey* key;
        const char* status;
        std::string lastBlockHeight, lastBlockTime, joinsAtHeight;
    };
    const std::string joins = "6";  // the latest epoch genesis block's height 3 plus the epoch height
    const std::vector<Row> rows = {
        {&keyA(), "ACTIVE", "4", std::to_string(last->getTimestamp()), "null"},
        {&keyB(), "ACTIVE", "null", "null", "null"},
        {&keyC(), "BANNED", "null", "null", "null"},     // banned and exited, still listed
        {&key(0x66), "EXITED", "null", "null", "null"},  // exited, still listed
        {&key(0x77), "PENDING", "null", "null", joins},  // registered after the epoch began
        {&key(0x88), "STANDBY", "null", "null", joins},  // registered exactly when it began
        {&key(0x99), "STANDBY", "null", "null", joins},  // earlier, not listed
    };
    const Answer answer = get("/api/v1/validators?size=100");
    ASSERT_EQ(answer.status, 200) << answer.payload.write();
    // Three anchors plus 0x66, 0x77, 0x88 and 0x99; C's second commit adds no row.
    EXPECT_EQ(answer.member("total"), "7");
    std::map<std::string, Json> byKey;
    // Rows are looked up by node key, so this test does not depend on the order of the listing.
    for (const auto& item : answer.list()) byKey.emplace(item.find("nodeKey")->asString(), item);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status + std::string(" ") + row.key->publicHex());
        ASSERT_TRUE(byKey.contains(row.key->publicHex()));
        const Json& item = byKey.at(row.key->publicHex());
        EXPECT_EQ(item.find("address")->asString(), row.key->address());
        EXPECT_EQ(item.find("status")->asString(), row.status);
        EXPECT_EQ(item.find("lastBlockHeight")->write(), row.lastBlockHeight);
        EXPECT_EQ(item.find("lastBlockTime")->write(), row.lastBlockTime);
        EXPECT_EQ(item.find("joinsAtHeight")->write(), row.joinsAtHeight);
        // The full listing names the key "nodeKey" only, and find gives a null pointer for a
        // member that is not there.
        EXPECT_EQ(item.find("publicKey"), nullptr);
    }
    // The expected joining height of 6 rests on this height, so a change in how the ledger numbers
    // its blocks shows up here.
    EXPECT_EQ(g->getHeight(), 3);

    // The short listing writes the same key as "publicKey".
    const Answer view = get("/api/v1/validators/view?size=100");
    ASSERT_EQ(view.status, 200) << view.payload.write();
    EXPECT_EQ(view.member("total"), "7");
    // The whole entry is compared as text, so the short form may hold nothing beyond these three
    // members; its timestamp is the registration time.
    const std::string shortA = R"({"address":")" + keyA().address() + R"(","publicKey":")" + keyA().publicHex() +
                               R"(","timestamp":)" + std::to_string(T0) + "}";
    EXPECT_EQ(
        std::count_if(view.list().begin(), view.list().end(), [&](const Json& item) { return item.write() == shortA; }),
        1);
}

// Two orders are at work: the requested sort decides which rows land on the page, and the page is
// then arranged by registration time. With size=3 the ids pick 0x88, 0x66, 0x77, which are shown
// as 0x66, 0x88, 0x77.
TEST_P(ValidatorEndpointsTest, APageIsChosenByTheRequestedSortAndShownOldestFirst) {
    ledger->seed();
    // Written in this order, so row ids rise from A, B, C to 0x77, 0x66, 0x88.
    promoter(key(0x77), T0 + 300);
    promoter(key(0x66), T0 + 100);
    promoter(key(0x88), T0 + 200);
    const std::vector<std::string> newestRows = {quoted(key(0x66).publicHex()), quoted(key(0x88).publicHex()),
                                                 quoted(key(0x77).publicHex())};
    // Picking two rows by id would give 0x88 and 0x66 instead, so this pair proves that a dropped
    // sort name falls back to registration time and not to the default id order.
    const std::vector<std::string> latestRegistered = {quoted(key(0x88).publicHex()), quoted(key(0x77).publicHex())};
    struct Case {
        std::string query;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        // The default: the three newest rows (by id, descending), shown by registration time.
        {"size=3", newestRows},
        {"size=3&sortBy=id&sortDirection=DESC", newestRows},
        // Names outside the list are dropped: as without sort names, latest registrations first.
        {"size=2&sortBy=height", latestRegistered},
        {"size=2&sortBy=", latestRegistered},
        {"size=2&sortBy=TIMESTAMP&sortDirection=DESC", latestRegistered},
        {"size=2&sortBy=create_date&sortDirection=ASC", {}},  // the anchors, registered together at T0
    };
    for (const auto& c : cases) {
        for (const std::string path : {"/api/v1/validators?", "/api/v1/validators/view?"}) {
            const Answer answer = get(path + c.query);
            ASSERT_EQ(answer.status, 200) << path << c.query << " " << answer.payload.write();
            EXPECT_EQ(answer.member("total"), "6") << c.query;
            const bool full = path.find("view") == std::string::npos;
            const auto keys = field(answer, full ? "nodeKey" : "publicKey");
            // An empty list of keys means the choice is open: the three anchors share T0, so any
            // two of them may fill a page of two.
            if (!c.keys.empty()) {
                EXPECT_EQ(keys, c.keys) << path << c.query;
            }
            const auto times = field(answer, full ? "registeredAt" : "timestamp");
            // The times are compared as text, which matches their numeric order as long as they
            // have the same number of digits.
            EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << path << c.query;
        }
    }
    // Where the keys are open, the times still show that ascending order picked the oldest
    // registrations.
    const Answer anchors = get("/api/v1/validators?size=2&sortBy=create_date&sortDirection=ASC");
    EXPECT_EQ(field(anchors, "registeredAt"), (std::vector<std::string>{std::to_string(T0), std::to_string(T0)}));

    // The page request's own checks still refuse.
    EXPECT_EQ(get("/api/v1/validators?sortBy=1st").status, 400);
    EXPECT_EQ(get("/api/v1/validators/view?size=101").status, 400);
}

// The active listing follows the order in which the epoch genesis block names its keys, and sort
// parameters change nothing. The total is 12 because the anchors are not named in this block.
TEST_P(ValidatorEndpointsTest, ActivePagesKeepTheEpochsOrderAndCountTheWholeSet) {
    ledger->seed();
    std::vector<std::string> keys;
    // Twelve keys, from 0x60 to 0x6b, so pages of ten split into ten and two.
    for (uint8_t fill = 0x60; fill < 0x6c; ++fill) {
        promoter(key(fill), T0 + fill);
        keys.push_back(key(fill).publicHex());
    }
    std::reverse(keys.begin(), keys.end());  // not the order of registration, nor of the keys
    std::swap(keys[0], keys[5]);
    ledger->storeGenesis(GENESIS_TS + 3000, 2, keys);

    struct Case {
        std::string query;
        std::size_t from, count;
    };
    // Each row gives the slice of the listed keys that the page should hold. The last page number
    // times 100 does not fit in 32 bits, and the answer has to be an empty page instead of a
    // wrapped offset.
    const std::vector<Case> cases = {
        {"size=10", 0, 10},
        {"page=1&size=10", 10, 2},
        {"page=2&size=10", 12, 0},
        {"page=1&size=10&sortBy=address&sortDirection=ASC", 10, 2},
        {"size=5&sortBy=createDate&sortDirection=ASC", 0, 5},
        {"page=2147483647&size=100", 12, 0},
    };
    for (const auto& c : cases) {
        const Answer answer = get("/api/v1/validators/active?" + c.query);
        ASSERT_EQ(answer.status, 200) << c.query << " " << answer.payload.write();
        EXPECT_EQ(answer.member("total"), "12") << c.query;
        std::vector<std::string> expected;
        for (std::size_t i = c.from; i < c.from + c.count; ++i) expected.push_back(quoted(keys[i]));
        EXPECT_EQ(field(answer, "nodeKey"), expected) << c.query;
        for (const auto& status : field(answer, "status")) EXPECT_EQ(status, "\"ACTIVE\"") << c.query;
    }
    EXPECT_EQ(get("/api/v1/validators/active?page=1&size=10").member("totalPages"), "2");
}

// Runs in stages on one ledger: no states at all, then a state without an epoch, then an epoch
// that lists a key without a state. Seeding has to wait until the first two stages are done.
TEST_P(ValidatorEndpointsTest, StatusesNeedAnEpochAndEveryListedKeyAState) {
    // Nothing to show needs no epoch genesis block.
    const Answer empty = get("/api/v1/validators");
    ASSERT_EQ(empty.status, 200) << empty.payload.write();
    EXPECT_EQ(empty.member("total"), "0");

    promoter(key(0x66), T0);
    for (const std::string target : {"/api/v1/validators", "/api/v1/validators/active"}) {
        const Answer answer = get(target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(answer.member("message"), "\"Last block not found\"") << target;
    }
    // The short listing writes no status, so it can answer without an epoch genesis block.
    EXPECT_EQ(get("/api/v1/validators/view").status, 200);

    ledger->seed();
    const std::string stranger = key(0x70).publicHex();
    // A listed key without a state makes the whole request fail instead of being left out, and the
    // message names that public key.
    ledger->storeGenesis(GENESIS_TS + 3000, 2, {keyA().publicHex(), stranger});
    const Answer missing = get("/api/v1/validators/active");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.member("message"), quoted("State with address " + stranger + " not found"));
}

// TEST_P bodies only run once their suite is instantiated, which this line does.
VELMORA_INSTANTIATE_DB_TEST(ValidatorEndpointsTest);

}  // namespace
}  // namespace velmora::test
