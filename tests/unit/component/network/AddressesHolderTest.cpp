/*
 * Tests a bounded in-memory book of peers in which each entry, keyed by uid, host and port,
 * carries a rejected flag and a timestamp. The fixture wires the book to a real node key, penalty
 * settings and a pinned clock, so the book's time moves only where a test sets it. Tests fill the
 * book, mark entries, move the clock and read back marks, snapshots and random lists. Rejection
 * ends through cancelRejectedStatus, called directly, or through the job armed on a scheduler. The
 * last test makes these calls from several threads at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr int64_t PENALTY = 3'600'000;
constexpr int64_t T0 = 1'700'000'000'000;

// A uid other than the node's own: 66 hex characters derived from n.
std::string uid(int n) {
    std::string text = std::to_string(n);
    // The padding is a letter and the digits come last, so different numbers give different uids:
    // 7 becomes 02, sixty-three a's and 7.
    return "02" + std::string(64 - text.size(), 'a') + text;
}

// Peers made with the defaults share one address and differ by uid alone, so removing that address
// would take all of them out.
NodeInfo peer(int n, int port = 9199, std::string host = "127.0.0.2") {
    return NodeInfo(uid(n), NetworkAddress(std::move(host), port));
}

// A real node key in a scratch configuration file, the settings with the default penalty and a pinned clock.
class AddressesHolderTest : public testing::Test {
protected:
    // The process id and test name keep parallel runs out of each other's directory. The comma
    // expression empties and creates it before its path reaches the configurator. The members,
    // book included, are already constructed when the body runs, so book is handed a key holder
    // whose init() comes later.
    AddressesHolderTest()
        : dir(std::filesystem::temp_directory_path() / ("velmora-addresses-" + std::to_string(::getpid()) + "-" +
                                                        testing::UnitTest::GetInstance()->current_test_info()->name())),
          configurator(
              (std::filesystem::remove_all(dir), std::filesystem::create_directories(dir), dir / "config.json"), 9199),
          generator(SeedWordList::instance(), EntropySource::secure()),
          validator(SeedWordList::instance()) {
        configurator.init();
        keyHolder.init();
        ownUid = keyHolder.getPublicKeyAsHexString();
        properties.setPeerPenalty(PENALTY);
        clock.setFixed(T0);
    }
    ~AddressesHolderTest() override { std::filesystem::remove_all(dir); }

    // Declaration order matters: members are constructed top down and later ones take earlier ones
    // as arguments, such as crypto for keyHolder and keyHolder for book. Moving a user above what
    // it uses would hand it an object not yet constructed.
    std::filesystem::path dir;
    NodeConfigurator configurator;
    SeedPhraseGenerator generator;
    SeedCalculator calculator;
    DerivationKeysHelper helper;
    SeedPhraseValidator validator;
    CryptoService crypto{generator, calculator, helper, validator};
    NodeKeyHolder keyHolder{configurator, crypto};
    NodeProperties properties;
    Clock clock;
    std::string ownUid;
    AddressesHolder book{keyHolder, properties, clock};
};

TEST_F(AddressesHolderTest, NeverHoldsTheOwnUidButTakesOthersAtTheOwnAddress) {
    const NetworkAddress ownAddress("127.0.0.1", 9199);
    book.addNodeInfo(NodeInfo(ownUid, ownAddress));
    book.addNodeInfo(NodeInfo(ownUid, NetworkAddress("10.1.2.3", 1)));
    EXPECT_EQ(book.size(), 0u);

    book.addNodeInfoSet({peer(1), NodeInfo(ownUid, ownAddress), peer(2)});
    EXPECT_EQ(book.nodeInfoSet(), (AddressesHolder::NodeInfoSet{peer(1), peer(2)}));

    const NodeInfo other(uid(3), ownAddress);
    book.addNodeInfo(other);
    EXPECT_TRUE(book.hasNodeInfo(other));
}

TEST_F(AddressesHolderTest, PresentKeyKeepsItsMark) {
    book.addNodeInfo(peer(1));
    EXPECT_EQ(book.markOf(peer(1)), (AddressesHolder::ConnectionMark{false, T0}));

    clock.setFixed(T0 + 10);
    book.markRejected(peer(1));
    clock.setFixed(T0 + 20);
    // If adding a present key replaced its entry, the mark would read false and T0 + 20 here.
    book.addNodeInfo(peer(1));
    book.addNodeInfoSet({peer(1)});
    EXPECT_EQ(book.markOf(peer(1)), (AddressesHolder::ConnectionMark{true, T0 + 10}));

    // Rejecting again renews the time; rejecting an absent key creates nothing.
    clock.setFixed(T0 + 30);
    book.markRejected(peer(1));
    book.markRejected(peer(2));
    EXPECT_EQ(book.markOf(peer(1)), (AddressesHolder::ConnectionMark{true, T0 + 30}));
    EXPECT_FALSE(book.hasNodeInfo(peer(2)));
    EXPECT_EQ(book.size(), 1u);
}

TEST_F(AddressesHolderTest, FullBookTakesNoNewKeyUntilOneLeaves) {
    const auto max = static_cast<int>(AddressesHolder::MAX_KNOWN_PEERS);
    for (int i = 0; i < max; ++i) book.addNodeInfo(peer(i));
    ASSERT_EQ(book.size(), AddressesHolder::MAX_KNOWN_PEERS);

    book.markRejected(peer(0));
    // Moved on from T0 so that an entry created anew by the calls below would show up by its later
    // timestamp.
    clock.setFixed(T0 + 5);
    book.addNodeInfo(peer(max));
    book.addNodeInfo(peer(0));
    book.addNodeInfoSet({peer(max + 1), peer(1)});
    EXPECT_EQ(book.size(), AddressesHolder::MAX_KNOWN_PEERS);
    EXPECT_FALSE(book.hasNodeInfo(peer(max)));
    EXPECT_FALSE(book.hasNodeInfo(peer(max + 1)));
    EXPECT_EQ(book.markOf(peer(0)), (AddressesHolder::ConnectionMark{true, T0}));
    EXPECT_EQ(book.markOf(peer(1)), (AddressesHolder::ConnectionMark{false, T0}));

    book.removeNodeInfo(peer(7));
    book.addNodeInfo(peer(max));
    EXPECT_TRUE(book.hasNodeInfo(peer(max)));
    EXPECT_EQ(book.size(), AddressesHolder::MAX_KNOWN_PEERS);
}

TEST_F(AddressesHolderTest, SetFillsTheRoomInItsOwnOrderAndDropsTheRest) {
    const auto max = static_cast<int>(AddressesHolder::MAX_KNOWN_PEERS);
    // Leaves exactly three free places. Of the set below, peer(5) is already present and the own
    // uid is skipped, so 900001 to 900003 fill the book and the last two are dropped. These
    // numbers have equal length, so their uids sort as the numbers do.
    for (int i = 0; i < max - 3; ++i) book.addNodeInfo(peer(i));
    // Members already present take no room; the own uid is skipped before the room test.
    AddressesHolder::NodeInfoSet incoming{peer(900001), peer(5),      NodeInfo(ownUid, NetworkAddress("h", 1)),
                                          peer(900002), peer(900003), peer(900004),
                                          peer(900005)};
    book.addNodeInfoSet(incoming);
    EXPECT_EQ(book.size(), AddressesHolder::MAX_KNOWN_PEERS);
    for (int n : {900001, 900002, 900003}) EXPECT_TRUE(book.hasNodeInfo(peer(n))) << n;
    for (int n : {900004, 900005}) EXPECT_FALSE(book.hasNodeInfo(peer(n))) << n;
}

TEST_F(AddressesHolderTest, KeysAreUidHostAndPortAndRemovalByAddressIgnoresTheUid) {
    const NodeInfo a(uid(1), NetworkAddress("127.0.0.2", 9199));
    const NodeInfo aOtherPort(uid(1), NetworkAddress("127.0.0.2", 9200));
    const NodeInfo bSameAddress(uid(2), NetworkAddress("127.0.0.2", 9199));
    const NodeInfo cOtherHost(uid(3), NetworkAddress("127.0.0.3", 9199));
    const NodeInfo dHostText(uid(4), NetworkAddress("localhost", 9199));
    book.addNodeInfoSet({a, aOtherPort, bSameAddress, cOtherHost, dHostText});
    EXPECT_EQ(book.size(), 5u);

    const auto found = book.nodeInfoByUid(uid(1));
    ASSERT_TRUE(found.has_value());
    // Two entries share this uid and the lookup may return either one.
    EXPECT_TRUE(*found == a || *found == aOtherPort);
    EXPECT_FALSE(book.nodeInfoByUid(uid(9)).has_value());
    EXPECT_FALSE(book.nodeInfoByUid(uid(1).substr(0, 65)).has_value());

    // A rejected entry is still found by its uid.
    book.markRejected(cOtherHost);
    EXPECT_EQ(book.nodeInfoByUid(uid(3)), cOtherHost);

    // Takes out both a and bSameAddress, though their uids differ; aOtherPort stays because the
    // port is part of the address.
    book.removeNodeInfo(NetworkAddress("127.0.0.2", 9199));
    EXPECT_EQ(book.nodeInfoSet(), (AddressesHolder::NodeInfoSet{aOtherPort, cOtherHost, dHostText}));
    EXPECT_EQ(book.nodeInfoByUid(uid(1)), aOtherPort);

    book.removeNodeInfo(NetworkAddress("127.0.0.9", 1));
    book.removeNodeInfo(peer(42));
    book.removeNodeInfo(aOtherPort);
    EXPECT_EQ(book.nodeInfoSet(), (AddressesHolder::NodeInfoSet{cOtherHost, dHostText}));
}

TEST_F(AddressesHolderTest, PenaltyOutlastsExactlyOnePeriod) {
    struct Case {
        const char* name;
        int64_t runAt;
        bool stillRejected;
    };
    // The limit is strict: a mark made at T0 still holds at T0 + 3,600,000 and is lifted at T0 +
    // 3,600,001.
    const Case cases[] = {
        {"a run right after the mark", T0, true},
        {"a run one period later exactly", T0 + PENALTY, true},
        {"the first run after that instant", T0 + PENALTY + 1, false},
        {"a run much later", T0 + 10 * PENALTY, false},
    };
    for (const Case& c : cases) {
        AddressesHolder fresh(keyHolder, properties, clock);
        clock.setFixed(T0);
        fresh.addNodeInfo(peer(1));
        fresh.addNodeInfo(peer(2));
        fresh.markRejected(peer(1));
        clock.setFixed(c.runAt);
        fresh.cancelRejectedStatus();
        EXPECT_EQ(fresh.markOf(peer(1)), (AddressesHolder::ConnectionMark{c.stillRejected, T0})) << c.name;
        EXPECT_EQ(fresh.markOf(peer(2)), (AddressesHolder::ConnectionMark{false, T0})) << c.name;
        EXPECT_EQ(fresh.size(), 2u) << c.name;
    }
}

TEST_F(AddressesHolderTest, ClearingNearTheEndsOfTimeDoesNotOverflow) {
    book.addNodeInfo(peer(1));
    book.markRejected(peer(1));
    properties.setPeerPenalty(std::numeric_limits<int64_t>::max());
    // The clock now stands before the mark, and both now minus penalty and mark plus penalty lie
    // outside 64 bits. The entry must still count as within its penalty.
    clock.setFixed(std::numeric_limits<int64_t>::min() + 5);
    book.cancelRejectedStatus();
    EXPECT_TRUE(book.markOf(peer(1))->rejected);
}

TEST_F(AddressesHolderTest, RandomListLeavesOutRejectedAndExcludedKeys) {
    for (int i = 0; i < 10; ++i) book.addNodeInfo(peer(i));
    book.markRejected(peer(0));
    book.markRejected(peer(1));
    const std::vector<NodeInfo> exclude{peer(2), peer(3), peer(77)};
    std::set<std::string> eligible;
    for (int i = 4; i < 10; ++i) eligible.insert(uid(i));

    struct Case {
        std::optional<std::size_t> listSize;
        std::size_t expected;
    };
    // Ten entries less two rejected and two excluded leave six; peer(77) is not in the book and
    // takes nothing away. No size means no limit, and a size above six yields what there is.
    const Case cases[] = {{std::nullopt, 6}, {100, 6}, {6, 6}, {3, 3}, {0, 0}};
    for (const Case& c : cases) {
        const std::vector<NodeInfo> list = book.randomList(c.listSize, exclude);
        ASSERT_EQ(list.size(), c.expected) << c.listSize.value_or(999);
        std::set<std::string> seen;
        for (const NodeInfo& nodeInfo : list) {
            EXPECT_TRUE(eligible.contains(nodeInfo.getUid())) << nodeInfo.getUid();
            seen.insert(nodeInfo.getUid());
        }
        EXPECT_EQ(seen.size(), list.size());
    }
    // Without exclusions only the marks count.
    EXPECT_EQ(book.randomList().size(), 8u);
    // Another port of an excluded uid is another key.
    book.addNodeInfo(peer(2, 9300));
    // Seven is the six from before plus peer 2 on port 9300, since an exclusion matches the whole
    // key.
    EXPECT_EQ(book.randomList(std::nullopt, exclude).size(), 7u);
}

TEST_F(AddressesHolderTest, RandomListShuffles) {
    for (int i = 0; i < 12; ++i) book.addNodeInfo(peer(i));
    std::set<std::vector<std::string>> orders;
    std::set<std::string> firsts;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> order;
        for (const NodeInfo& nodeInfo : book.randomList()) order.push_back(nodeInfo.getUid());
        // Must come before the order is moved from on the next line.
        firsts.insert(order.front());
        orders.insert(std::move(order));
    }
    // A fixed order would give one; fifty uniform shuffles of twelve keys all but surely start with several.
    EXPECT_GT(orders.size(), 40u);
    // Catches a shuffle that varies the tail but keeps nearly the same entry in front.
    EXPECT_GT(firsts.size(), 3u);
}

TEST_F(AddressesHolderTest, SnapshotAndSizeCountRejectedEntriesAndAFreshBookIsEmpty) {
    book.addNodeInfoSet({peer(1), peer(2), peer(3)});
    book.markRejected(peer(2));
    EXPECT_EQ(book.nodeInfoSet(), (AddressesHolder::NodeInfoSet{peer(1), peer(2), peer(3)}));
    EXPECT_EQ(book.size(), 3u);
    EXPECT_TRUE(book.hasNodeInfo(peer(2)));

    const AddressesHolder restarted(keyHolder, properties, clock);
    EXPECT_EQ(restarted.size(), 0u);
    EXPECT_TRUE(restarted.nodeInfoSet().empty());
}

TEST_F(AddressesHolderTest, PenaltyResetRunsOnTheSchedulerFromArming) {
    book.addNodeInfo(peer(1));
    book.markRejected(peer(1));
    // Already one millisecond past the penalty, so the job's first run is enough to lift the mark.
    clock.setFixed(T0 + PENALTY + 1);
    TaskScheduler scheduler;
    book.schedulePenaltyReset(scheduler);  // the hour-long period would make any later run too late for the test
    // Real time bounds the wait, because the book's own clock is pinned and does not advance.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (book.markOf(peer(1))->rejected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(book.markOf(peer(1))->rejected);

    // Arming again replaces the job with one at the new period.
    properties.setPeerPenalty(20);
    book.schedulePenaltyReset(scheduler);
    clock.setFixed(T0 + 2 * PENALTY);
    book.markRejected(peer(1));
    // One past the new period of 20, as a mark exactly 20 old would still hold.
    clock.setFixed(T0 + 2 * PENALTY + 21);
    const auto second = std::chrono::steady_clock::now() + 10s;
    while (book.markOf(peer(1))->rejected && std::chrono::steady_clock::now() < second) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(book.markOf(peer(1))->rejected);

    // The settings are read by the running job, so the refused period gets settings of its own.
    NodeProperties zero;
    zero.setPeerPenalty(0);
    AddressesHolder other(keyHolder, zero, clock);
    EXPECT_THROW(other.schedulePenaltyReset(scheduler), std::invalid_argument);
}

TEST_F(AddressesHolderTest, ConcurrentUseKeepsTheBoundAndTheMarksWhole) {
    constexpr int THREADS = 6;
    constexpr int PER_THREAD = 1000;
    // Holds the threads back until all are started, so that their work overlaps.
    std::atomic<bool> go{false};
    std::atomic<std::size_t> largest{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < PER_THREAD; ++i) {
                // Each thread gets its own range, 0 to 999 for the first and 5000 to 5999 for the
                // sixth, while the peer(i) used below is the same key in all threads.
                const NodeInfo nodeInfo = peer(t * PER_THREAD + i);
                if (i % 2 == 0) {
                    book.addNodeInfo(nodeInfo);
                } else {
                    book.addNodeInfoSet({nodeInfo, peer(i)});
                }
                book.markRejected(peer(i / 2));
                if (i % 50 == 0) {
                    for (const NodeInfo& listed : book.randomList(std::nullopt, {peer(1)})) {
                        const auto mark = book.markOf(listed);
                        if (mark) {
                            EXPECT_GE(mark->timestamp, T0);
                        }
                    }
                    // The clock stays at T0, so no mark is old enough to be lifted and the call
                    // only adds contention. No peer has the address removed next, so no entry
                    // leaves the book either.
                    book.cancelRejectedStatus();
                    book.removeNodeInfo(NetworkAddress("127.0.0.9", 1));
                    (void)book.nodeInfoByUid(uid(i));
                }
                const std::size_t now = book.size();
                std::size_t seen = largest.load();
                // Raises the recorded maximum to now. A failed exchange reloads seen, and the loop
                // ends once another thread has stored a value at least as large.
                while (now > seen && !largest.compare_exchange_weak(seen, now)) {
                }
            }
        });
    }
    go.store(true);
    // Destroying a jthread joins it, so the checks below run after all the work is done.
    threads.clear();
    EXPECT_LE(largest.load(), AddressesHolder::MAX_KNOWN_PEERS);
    // Holds because 6000 different keys are offered and none is removed, which needs a
    // MAX_KNOWN_PEERS of no more than 6000.
    EXPECT_EQ(book.size(), AddressesHolder::MAX_KNOWN_PEERS);
}

}  // namespace
}  // namespace velmora
