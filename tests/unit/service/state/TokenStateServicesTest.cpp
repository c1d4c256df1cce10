/*
 * Checks the rules for token supply, caps and balances, and how their pages are ordered.
 * Operations change the working set and either succeed or throw a ValidationException, whose text
 * the tests compare through refusal(). Later operations see earlier uncommitted ones, while
 * byTokenId and the pages show committed rows. Letter case matters in one place only: credit,
 * debit and current fold the holder address, byHolder does not.
 */
#include <gtest/gtest.h>

#include "service/state/StateWorld.h"
#include "velmora/exception/ValidationException.h"

namespace velmora {
namespace {

const std::string kIssuer = "0x1111111111111111111111111111111111111111";
const std::string kHolder = "0x52908400098527886e0f7030069857d2e4169ee7";
const std::string kHolderUpper = "0x52908400098527886E0F7030069857D2E4169EE7";

class TokenStateServicesTest : public test::StateWorld {
protected:
    template <class F>
    std::string refusal(F&& f) {
        try {
            f();
        } catch (const ValidationException& e) {
            EXPECT_FALSE(e.getType().has_value());
            return e.what();
        }
        return "accepted";
    }
};

TEST_P(TokenStateServicesTest, SupplyAndCapRules) {
    store(token("T", kIssuer, 100, 5));
    struct Case {
        const char* name;
        std::function<void()> op;
        std::string outcome;
    } cases[] = {
        {"mint to the cap", [&] { tokens->addSupply("T", 95); }, "accepted"},
        {"mint past the cap", [&] { tokens->addSupply("T", 96); }, "Token T mint exceeds cap (101 > 100)"},
        {"burn to zero", [&] { tokens->addSupply("T", -5); }, "accepted"},
        {"burn past zero", [&] { tokens->addSupply("T", -6); }, "Token T supply cannot go negative"},
        {"cap equal to supply", [&] { tokens->setCap("T", 5); }, "accepted"},
        {"cap below supply", [&] { tokens->setCap("T", 4); }, "Token T cap 4 below minted supply 5"},
        {"negative cap", [&] { tokens->setCap("T", -1); }, "Token T cap cannot be negative"},
        {"unknown mint", [&] { tokens->addSupply("U", 1); }, "Unknown token U"},
        {"unknown cap", [&] { tokens->setCap("U", 1); }, "Unknown token U"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts each case back to the committed supply of 5 and cap of 100. Without it the mint of
        // 95 would carry over and the later burn of 6 would start from 100, not 5.
        pool->clear();
        EXPECT_EQ(refusal(c.op), c.outcome);
        // A refused operation must leave no trace in the working set, or the next commit would
        // store it.
        if (c.outcome != "accepted") {
            EXPECT_EQ(pool->size(), 0u);
        }
    }
}

TEST_P(TokenStateServicesTest, NegativeCapIsRefusedFirstEvenAtZeroSupply) {
    store(token("Z", kIssuer, 10, 0));
    // -1 is also below the supply of 0, so the message shows that the sign is tested before the
    // comparison with the supply.
    EXPECT_EQ(refusal([&] { tokens->setCap("Z", -1); }), "Token Z cap cannot be negative");
    EXPECT_EQ(refusal([&] { tokens->setCap("Z", 0); }), "accepted");
}

TEST_P(TokenStateServicesTest, TokenCreatedInTheWorkingSetIsCurrentButNotCommitted) {
    tokens->create("N", "NEW", "New", 0, BigInt(10), BigInt(0), kIssuer);
    // The new token is found in the working set, and 0 + 10 just reaches its cap of 10.
    EXPECT_EQ(tokens->addSupply("N", 10)->getTotalSupply(), 10);
    EXPECT_EQ(tokens->byTokenId("N"), nullptr);
    commitPool();
    ASSERT_NE(tokens->byTokenId("N"), nullptr);
    EXPECT_EQ(tokens->byTokenId("N")->getTotalSupply(), 10);
}

TEST_P(TokenStateServicesTest, BalancesFoldTheHolderAndKeepZeroRows) {
    EXPECT_EQ(balances->balanceOf("T", kHolder), 0);
    balances->credit("T", kHolderUpper, 7);
    // Credited under the upper-case spelling and found under the lower-case one: both lead to a
    // single state, as the pool size confirms.
    EXPECT_EQ(balances->current("T", kHolder)->getBalance(), 7);
    EXPECT_EQ(pool->size(), 1u);
    // The refusal quotes the holder as the caller wrote it, not in the folded form.
    EXPECT_EQ(refusal([&] { balances->debit("T", kHolderUpper, 8); }),
              "Insufficient token T balance for " + kHolderUpper + ": 7 < 8");
    balances->debit("T", kHolder, 7);
    commitPool();
    EXPECT_EQ(balances->balanceOf("T", kHolderUpper), 0);
    auto page = balances->holders("T", AppPageRequest(0, 10));
    // Spending the whole balance leaves a row with 0, and the holder is still listed.
    ASSERT_EQ(page.content.size(), 1u);
    EXPECT_EQ(page.content.front()->getHolder(), kHolder);
    EXPECT_EQ(page.content.front()->getBalance(), 0);
}

TEST_P(TokenStateServicesTest, PagesListNewestRowsFirstWhateverTheSort) {
    // Separate commits fix the row order, A before B, for tokens and balances alike.
    store(token("A", kIssuer, 1, 0));
    store(token("B", kIssuer, 1, 0));
    store(holding("A", kHolder, 1));
    store(holding("B", kHolder, 2));
    auto page = tokens->page(AppPageRequest(0, 10, {"symbol"}, SortDirection::ASC));
    ASSERT_EQ(page.content.size(), 2u);
    EXPECT_EQ(page.content[0]->getTokenId(), "B");
    auto held = balances->byHolder(kHolder, AppPageRequest(0, 10, {"balance"}, SortDirection::ASC));
    ASSERT_EQ(held.content.size(), 2u);
    // Ascending balance would put A (1) before B (2); B comes first because the requested sort is
    // ignored in favour of the newest row.
    EXPECT_EQ(held.content[0]->getTokenId(), "B");
    EXPECT_TRUE(balances->byHolder(kHolderUpper, AppPageRequest(0, 10)).content.empty());  // exact holder
}

VELMORA_INSTANTIATE_DB_TEST(TokenStateServicesTest);

}  // namespace
}  // namespace velmora
