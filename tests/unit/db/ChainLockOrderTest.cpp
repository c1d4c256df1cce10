#include <gtest/gtest.h>
#include <soci/soci.h>

#include <functional>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/util/LockOrder.h"

namespace velmora {
namespace {

using test::DbFixture;

// The chain lock against the database transactions of the thread that takes it, with the real lock and database.
class ChainLockOrderTest : public DbFixture {
protected:
    void SetUp() override {
        if (!kCheckLockOrder) GTEST_SKIP() << "the lock-order check is compiled out of this build";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DbFixture::SetUp();
    }
    VelmoraLock chainLock;
};

TEST_P(ChainLockOrderTest, FirstTakeInsideAReadWriteTransactionAborts) {
    struct Case {
        const char* name;
        std::function<void()> take;
    };
    const std::vector<Case> cases = {
        {"read side", [&] { ReadGuard hold(chainLock); }},
        {"write side", [&] { WriteGuard hold(chainLock); }},
        // A read-only scope joins the transaction that writes.
        {"in a joined read-only scope",
         [&] { db().inTransaction(TxMode::READ_ONLY, [&](soci::session&) { WriteGuard hold(chainLock); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { c.take(); }),
                     "lock order violated: the chain lock taken while holding a read-write database transaction");
    }
}

TEST_P(ChainLockOrderTest, ReentrantTakesAndReadOnlyTransactionsPass) {
    // The chain lock first, then transactions of any kind, and the chain lock again inside them.
    {
        WriteGuard outer(chainLock);
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            WriteGuard again(chainLock);
            ReadGuard read(chainLock);
            db().inTransaction(TxMode::READ_ONLY, [&](soci::session&) { WriteGuard inner(chainLock); });
        });
    }
    {
        ReadGuard outer(chainLock);
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { ReadGuard again(chainLock); });
    }
    // A transaction that only reads may take it first.
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session&) { WriteGuard hold(chainLock); });
    // An after-commit hook runs once the transaction has ended.
    bool hookRan = false;
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        Database::afterCommit([&] {
            WriteGuard hold(chainLock);
            hookRan = true;
        });
    });
    EXPECT_TRUE(hookRan);
    EXPECT_FALSE(chainLock.isHeldByCurrentThread());
}

VELMORA_INSTANTIATE_DB_TEST(ChainLockOrderTest);

}  // namespace
}  // namespace velmora
