/*
 * Checks which promoters are listed for election, and how slashing, exit and paging treat their
 * records. Tests write rows with store(), or change the working set through the service or manager
 * and publish it with commitPool(). Two kinds of read are kept apart: findCurrent and
 * isExistsPromoterByPublicKey see uncommitted changes, while the lists and the validator wallet
 * lookup see committed rows only. The list limits come from the fixture's consensus object, which
 * a test may change between two calls.
 */
#include <gtest/gtest.h>

#include "service/state/StateWorld.h"

namespace velmora {
namespace {

// Gives a 66-character key for a one-digit i. The tests stay within 1 to 9, so keys sort in the
// order of their numbers, which the expectations about row ids rely on.
std::string keyOf(int i) { return "02" + std::string(63, '0') + std::to_string(i); }
const std::string kWallet = "0x1111111111111111111111111111111111111111";

class PromoterStateServiceTest : public test::StateWorld {
protected:
    static std::vector<std::string> keys(const std::vector<PromoterStateService::Ptr>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p->getAddress());
        return out;
    }
};

TEST_P(PromoterStateServiceTest, ActiveListIsCutBeforeTheFilter) {
    consensus.setPromotersCount(3);
    store(promoter(keyOf(1), kWallet, 10), promoter(keyOf(2), kWallet, 20, true), promoter(keyOf(3), kWallet, 30),
          promoter(keyOf(4), kWallet, 40), promoter(keyOf(5), kWallet, 50, false, true));
    // The three oldest are keys 1, 2 and 3. Banned key 2 is dropped only after that cut, so two
    // remain and key 4 does not move up.
    EXPECT_EQ(keys(promoters->activePromoters()), (std::vector<std::string>{keyOf(1), keyOf(3)}));
    consensus.setProducerCandidatePoolSize(5);
    // Here the filter runs first: without banned key 2 and exited key 5, three promoters remain
    // for the five places.
    EXPECT_EQ(keys(manager->electionCandidates()), (std::vector<std::string>{keyOf(1), keyOf(3), keyOf(4)}));
    // A limit of zero is refused with an exception, not answered with an empty list.
    consensus.setPromotersCount(0);
    EXPECT_THROW(promoters->activePromoters(), std::invalid_argument);
}

TEST_P(PromoterStateServiceTest, CandidatesAreFilteredBeforeTheCut) {
    // The oldest registrations banned or exited must not shut every newer producer out of the election.
    consensus.setProducerCandidatePoolSize(2);
    store(promoter(keyOf(1), kWallet, 10, true), promoter(keyOf(2), kWallet, 20, false, true),
          promoter(keyOf(3), kWallet, 30), promoter(keyOf(4), kWallet, 40, true, true), promoter(keyOf(5), kWallet, 50),
          promoter(keyOf(6), kWallet, 60));
    // Keys 1, 2 and 4 are dropped first, so 3 and 5 fill the two places and key 6 is the one cut
    // off.
    EXPECT_EQ(keys(manager->electionCandidates()), (std::vector<std::string>{keyOf(3), keyOf(5)}));
    consensus.setProducerCandidatePoolSize(10);
    EXPECT_EQ(keys(promoters->electionCandidates()), (std::vector<std::string>{keyOf(3), keyOf(5), keyOf(6)}));
    // A ban in the working set is not in the list until it is committed.
    ASSERT_EQ(promoters->recordSlash(keyOf(3), 7, 2, 1), std::optional<bool>(true));
    EXPECT_EQ(keys(promoters->electionCandidates()), (std::vector<std::string>{keyOf(3), keyOf(5), keyOf(6)}));
    commitPool();
    EXPECT_EQ(keys(promoters->electionCandidates()), (std::vector<std::string>{keyOf(5), keyOf(6)}));
    consensus.setProducerCandidatePoolSize(0);
    EXPECT_THROW(promoters->electionCandidates(), std::invalid_argument);
}

TEST_P(PromoterStateServiceTest, EqualRegistrationDatesFollowTheRowIdAndARewriteMovesAPromoterBack) {
    store(promoter(keyOf(2), kWallet, 100), promoter(keyOf(1), kWallet, 100));
    // One commit inserts in ascending address order, so key 1 gets the lower id.
    EXPECT_EQ(keys(manager->electionCandidates()), (std::vector<std::string>{keyOf(1), keyOf(2)}));
    // One offence against a threshold of 2 is recorded without a ban, so key 1 stays eligible. The
    // commit then replaces its row under a higher id, which puts it behind key 2 although the
    // dates still tie.
    ASSERT_EQ(promoters->recordSlash(keyOf(1), 7, 2, 2), std::optional<bool>(false));
    commitPool();
    EXPECT_EQ(keys(manager->electionCandidates()), (std::vector<std::string>{keyOf(2), keyOf(1)}));
}

TEST_P(PromoterStateServiceTest, RecordSlashBansAtTheThresholdAndIgnoresRepeats) {
    store(promoter(keyOf(1), kWallet, 1));
    const std::string hashBefore = promoters->findCurrent(keyOf(1))->getHash();
    // The last argument is the ban threshold. False means recorded but still below it, true means
    // this offence brought the ban, and nullopt means nothing was recorded.
    EXPECT_EQ(promoters->recordSlash(keyOf(1), 5, 2, 2), std::optional<bool>(false));
    // The same offence must not count twice, or a single one reported again would reach the
    // threshold of 2.
    EXPECT_EQ(promoters->recordSlash(keyOf(1), 5, 2, 2), std::nullopt);
    EXPECT_EQ(promoters->findCurrent(keyOf(1))->getSlashedOffenses(), std::optional<std::string>("5:2"));
    EXPECT_EQ(promoters->recordSlash(keyOf(1), 9, 3, 2), std::optional<bool>(true));
    EXPECT_TRUE(promoters->findCurrent(keyOf(1))->getBanned());
    // A new offence, but the promoter is already banned, so it is not recorded.
    EXPECT_EQ(promoters->recordSlash(keyOf(1), 11, 3, 2), std::nullopt);
    EXPECT_EQ(promoters->findCurrent(keyOf(1))->getHash(), hashBefore);  // offences are outside the preimage
    EXPECT_EQ(promoters->recordSlash(keyOf(9), 1, 2, 2), std::nullopt);
}

TEST_P(PromoterStateServiceTest, ValidatorWalletIsAnExactCommittedRead) {
    const std::string wallet = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    store(promoter(keyOf(1), wallet, 1), promoter(keyOf(2), kWallet, 1, true));
    EXPECT_TRUE(promoters->isValidatorWallet(wallet));
    // The same address in another letter case does not match: the lookup compares the stored
    // spelling as it is.
    EXPECT_FALSE(promoters->isValidatorWallet("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
    EXPECT_FALSE(promoters->isValidatorWallet(kWallet));  // banned
    promoters->exitPromoter(keyOf(1));
    EXPECT_TRUE(manager->isValidatorWallet(wallet));  // exit not yet committed
    commitPool();
    EXPECT_FALSE(manager->isValidatorWallet(wallet));
}

TEST_P(PromoterStateServiceTest, WorkingSetRegistrationIsCurrentButNotListed) {
    manager->addPromoter(keyOf(1), kWallet, 5);
    EXPECT_TRUE(manager->isExistsPromoterByPublicKey(keyOf(1)));
    const std::string mixed = "02ab" + std::string(62, '0');
    manager->addPromoter(mixed, kWallet, 5);
    EXPECT_FALSE(manager->isExistsPromoterByPublicKey("02AB" + std::string(62, '0')));
    EXPECT_TRUE(manager->activePromoters().empty());
    EXPECT_TRUE(promoters->electionCandidates().empty());
    // Exiting an unregistered key gives null and does not throw, so callers must test the result.
    EXPECT_EQ(promoters->exitPromoter(keyOf(7)), nullptr);
    auto exited = promoters->exitPromoter(keyOf(1));
    ASSERT_NE(exited, nullptr);
    EXPECT_TRUE(exited->getExited());
    EXPECT_TRUE(manager->isExistsPromoterByPublicKey(keyOf(1)));  // exited still counts as registered
}

TEST_P(PromoterStateServiceTest, PageSortsAreMappedOrDropped) {
    store(promoter(keyOf(1), kWallet, 300), promoter(keyOf(2), kWallet, 100), promoter(keyOf(3), kWallet, 200));
    struct Case {
        std::vector<std::string> sort;
        SortDirection direction;
        std::vector<std::string> expected;
    } cases[] = {
        {{"timestamp"}, SortDirection::DESC, {keyOf(1), keyOf(3), keyOf(2)}},
        {{"CREATE_DATE"}, SortDirection::ASC, {keyOf(2), keyOf(3), keyOf(1)}},
        {{"nodeKey"}, SortDirection::ASC, {keyOf(1), keyOf(3), keyOf(2)}},  // dropped: newest registration first
        {{"id", "timestamp"}, SortDirection::DESC, {keyOf(3), keyOf(2), keyOf(1)}},
        {{"address"}, SortDirection::DESC, {keyOf(3), keyOf(2), keyOf(1)}},
    };
    // Ids rise with the key number, as the three rows come from one commit. With {"id",
    // "timestamp"} the distinct ids settle the order alone, giving 3, 2, 1; by timestamp it would
    // have been 1, 3, 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort.front());
        auto page = manager->allPromoters(AppPageRequest(0, 10, c.sort, c.direction));
        EXPECT_EQ(page.total, 3);
        EXPECT_EQ(keys(page.content), c.expected);
    }
}

VELMORA_INSTANTIATE_DB_TEST(PromoterStateServiceTest);

}  // namespace
}  // namespace velmora
