/*
 * Tests the pool that holds the latest state record of each address while changes are being worked
 * out. An update stores the record, computes its hash and returns the record it displaced; a
 * deferral puts the hashing off until it ends, for the thread that began it. Records read ahead
 * from the store are kept apart from the updated ones, with their own clearing, and are served
 * only to the thread that read them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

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

    // The record comes with a wrong hash, so the check below passes only if update() computes it
    // anew.
    auto first = std::make_shared<AccountState>(kAddr, Decimal::parse("1"), 0, "stale");
    // Null means that the address had no record before.
    EXPECT_EQ(pool.update(first), nullptr);
    EXPECT_EQ(first->getHash(), HashUtils::doubleSha256Hex(first->bytes()));

    auto second = std::make_shared<AccountState>(kAddr, Decimal::parse("2"), 1, "stale");
    auto replaced = pool.update(second);
    EXPECT_EQ(replaced, first);
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.get(kAddr), second);
    EXPECT_EQ(second->getHash(), HashUtils::doubleSha256Hex(second->bytes()));
}

TEST(StatePoolTest, DeferredHashingHashesOnlyTheLastRecordOfEachAddressOnEveryWayOut) {
    const std::string other = "0x00000000000000000000000000000000000000bb";
    // An ASSERT inside a lambda leaves only the lambda, so the test goes on after a null state.
    auto expectHashed = [](const StatePool::Ptr& state, const char* name) {
        ASSERT_TRUE(state) << name;
        EXPECT_EQ(state->getHash(), HashUtils::doubleSha256Hex(state->bytes())) << name;
    };
    // One round ends the deferral with finish(), the other by an exception.
    for (const bool failing : {false, true}) {
        // The pool and the records are declared outside the try block so that they outlive the
        // deferral and can be checked after it.
        StatePool pool;
        std::shared_ptr<AccountState> first;
        std::shared_ptr<AccountState> last;
        std::shared_ptr<AccountState> fromElsewhere;
        try {
            StatePool::DeferredHashing hashing(pool);
            // A second deferral on the same pool is refused, and the refusal must not end the
            // first one, as the next update shows.
            EXPECT_THROW(StatePool::DeferredHashing{pool}, std::logic_error);
            first = std::make_shared<AccountState>(kAddr, Decimal::parse("1"), 0, "copied");
            pool.update(first);
            EXPECT_EQ(first->getHash(), "") << "no stale hash while deferred";
            last = std::make_shared<AccountState>(kAddr, Decimal::parse("2"), 1, "copied");
            pool.update(last);
            // Another thread's update is not deferred.
            std::thread([&] {
                fromElsewhere = std::make_shared<AccountState>(other, Decimal::parse("3"), 0, "copied");
                pool.update(fromElsewhere);
            }).join();
            expectHashed(fromElsewhere, "another thread");
            // This skips finish(), so the hashing has to happen while the deferral is destroyed,
            // before the catch block is entered.
            if (failing) throw std::runtime_error("execution failed");
            hashing.finish();
        } catch (const std::runtime_error&) {
        }
        expectHashed(pool.get(kAddr), failing ? "last, failed" : "last");
        EXPECT_EQ(pool.get(kAddr), last);
        // The first record was displaced while its hash was still put off, so no work is spent on
        // it.
        EXPECT_EQ(first->getHash(), "") << "a replaced record is never listed";
        // The deferral is over: updates hash at once again, and a new deferral may begin.
        auto after = std::make_shared<AccountState>(kAddr, Decimal::parse("4"), 2, "copied");
        pool.update(after);
        expectHashed(after, "after");
        EXPECT_NO_THROW(StatePool::DeferredHashing{pool});
    }
}

TEST(StatePoolTest, StateListIsASnapshotAndClearEmptiesThePool) {
    StatePool pool;
    pool.update(std::make_shared<AccountState>(kAddr));
    auto list = pool.stateList();
    pool.update(std::make_shared<AccountState>("0x00000000000000000000000000000000000000bb"));
    // The list was copied before the second update and still holds one record, while a new list
    // holds two.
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
    // The pool does not fold case, so callers must use the same spelling for storing and looking
    // up.
    EXPECT_EQ(pool.get("02abcdef"), nullptr);
    EXPECT_THROW(pool.update(nullptr), std::invalid_argument);
}

TEST(StatePoolTest, ReadAheadServesItsOwnThreadUntilClearedByItself) {
    StatePool pool;
    auto stored = std::make_shared<const AccountState>(kAddr, Decimal::parse("3"), 1);
    pool.readAhead(StateKind::ACCOUNT, kAddr, stored);
    pool.readAhead(StateKind::ACCOUNT, "0xnone", nullptr);

    struct Case {
        const char* name;
        StateKind kind;
        std::string address;
        // Three answers are possible: no value means the address was not read ahead and the store
        // must be asked, a null pointer means it was read and does not exist, and a pointer is the
        // record itself.
        std::optional<StatePool::Ptr> expected;
    };
    const std::vector<Case> cases = {
        {"read ahead", StateKind::ACCOUNT, kAddr, stored},
        {"read ahead as absent", StateKind::ACCOUNT, "0xnone", StatePool::Ptr()},
        {"not read ahead", StateKind::ACCOUNT, "0xother", std::nullopt},
        {"another kind's table", StateKind::PROMOTER, kAddr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pool.aheadOf(c.kind, c.address), c.expected) << c.name;

    // Another thread's transaction may see the store otherwise: it is sent to the store.
    std::optional<StatePool::Ptr> elsewhere = stored;
    // The variable starts out holding the record, so it ends up without a value only if the other
    // thread really got that answer.
    std::thread([&] { elsewhere = pool.aheadOf(StateKind::ACCOUNT, kAddr); }).join();
    EXPECT_EQ(elsewhere, std::nullopt);

    // The working set's own clearing between attempts keeps it; only its own clearing drops it.
    pool.clear();
    EXPECT_EQ(pool.aheadOf(StateKind::ACCOUNT, kAddr), stored);
    pool.clearReadAhead();
    EXPECT_EQ(pool.aheadOf(StateKind::ACCOUNT, kAddr), std::nullopt);
    // Knowledge that an address is absent is dropped along with the records.
    EXPECT_EQ(pool.aheadOf(StateKind::ACCOUNT, "0xnone"), std::nullopt);
}

}  // namespace
}  // namespace velmora
