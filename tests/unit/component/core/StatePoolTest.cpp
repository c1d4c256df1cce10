#include <gtest/gtest.h>

#include "velmora/component/core/StatePool.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

const std::string kAddr = "0x00000000000000000000000000000000000000aa";

TEST(StatePoolTest, UpdateHashesAndReplacesTheEntryOfItsAddress) {
    StatePool pool;
    EXPECT_TRUE(pool.stateList().empty());

    auto first = std::make_shared<AccountState>(kAddr, Decimal::parse("1"), 0, "stale");
    EXPECT_EQ(pool.update(first), nullptr);
    EXPECT_EQ(first->getHash(), HashUtils::doubleSha256Hex(first->bytes()));

    auto second = std::make_shared<AccountState>(kAddr, Decimal::parse("2"), 1, "stale");
    auto replaced = pool.update(second);
    EXPECT_EQ(replaced, first);
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.get(kAddr), second);
    EXPECT_EQ(second->getHash(), HashUtils::doubleSha256Hex(second->bytes()));
}

TEST(StatePoolTest, StateListIsASnapshotAndClearEmptiesThePool) {
    StatePool pool;
    pool.update(std::make_shared<AccountState>(kAddr));
    auto list = pool.stateList();
    pool.update(std::make_shared<AccountState>("0x00000000000000000000000000000000000000bb"));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(pool.stateList().size(), 2u);
    pool.clear();
    EXPECT_TRUE(pool.stateList().empty());
    EXPECT_EQ(pool.get(kAddr), nullptr);
    EXPECT_EQ(list.front()->getAddress(), kAddr);  // records handed out stay alive
}

TEST(StatePoolTest, AddressesAreExactKeys) {
    StatePool pool;
    pool.update(std::make_shared<PromoterState>("02ABCDEF", "0xw", 1));
    EXPECT_NE(pool.get("02ABCDEF"), nullptr);
    EXPECT_EQ(pool.get("02abcdef"), nullptr);
    EXPECT_THROW(pool.update(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
