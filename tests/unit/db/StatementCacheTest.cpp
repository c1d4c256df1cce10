/*
 * Runs the same query texts repeatedly on pooled sessions to see that kept statements give each
 * call its own results, and checks how a session's cache is looked up. The fixture makes a small
 * table, and its ids helper binds its value instead of writing it into the text, so repeated calls
 * meet the same statement. Other cases vary the length of value lists and compare two ways of
 * writing them. The last test works without the fixture, making and dropping caches by hand on two
 * in-memory SQLite sessions.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/db/Database.h"
#include "velmora/db/StatementCache.h"
#include "velmora/repo/SqlSupport.h"

namespace velmora {
namespace {

using test::DbFixture;

// Queries run through the kept statements of pooled sessions.
class StatementCacheTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
            s << "create table t (id integer not null primary key, v varchar(20))";
            for (int i = 1; i <= 3; ++i) s << "insert into t (id, v) values (" + std::to_string(i) + ", 'v')";
        });
    }
    Query q() const { return Query(GetParam()); }
    // Returns the ids strictly greater than above, in rising order; calls with different values
    // share one text.
    std::vector<int64_t> ids(soci::session& s, int64_t above) const {
        std::vector<int64_t> out;
        q().sql("select id from t where id > ").i64(above).sql(" order by id").each(s, [&](const soci::row& r) {
            out.push_back(rowread::i64(r, "id"));
        });
        return out;
    }
};

TEST_P(StatementCacheTest, ARepeatedTextRunsWithEachCallsOwnValuesIncludingNulls) {
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        ASSERT_NE(StatementCache::of(s), nullptr);
        EXPECT_EQ(ids(s, 0), (std::vector<int64_t>{1, 2, 3}));
        EXPECT_EQ(ids(s, 2), (std::vector<int64_t>{3}));
        // Null, value, null through one text: a value or null flag left over from the run before
        // would show in the counts below, where 4 and 6 are null and only 5 holds five.
        for (const auto& [id, v] : std::vector<std::pair<int64_t, std::optional<std::string>>>{
                 {4, std::nullopt}, {5, "five"}, {6, std::nullopt}}) {
            EXPECT_EQ(q().sql("insert into t (id, v) values (").i64(id).sql(", ").optStr(v).sql(")").exec(s), 1);
        }
        EXPECT_EQ(q().sql("select count(*) from t where v is null").count(s), 2);
        EXPECT_EQ(q().sql("select count(*) from t where v = ").str("five").count(s), 1);
    });
}

TEST_P(StatementCacheTest, ANestedRunOfTheSameTextLeavesTheOuterOneIntact) {
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        std::vector<std::string> seen;
        // This text must stay equal to the one in ids, or the inner run would use another
        // statement and the test would lose its point. At id 1 the inner run finds 2 and 3, hence
        // 1:2.
        q().sql("select id from t where id > ").i64(0).sql(" order by id").each(s, [&](const soci::row& r) {
            const int64_t id = rowread::i64(r, "id");
            seen.push_back(std::to_string(id) + ":" + std::to_string(ids(s, id).size()));
        });
        EXPECT_EQ(seen, (std::vector<std::string>{"1:2", "2:1", "3:0"}));
    });
}

TEST_P(StatementCacheTest, StaysWithinItsCapacityAndAFailedStatementIsPreparedAnew) {
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        for (int i = 0; i < static_cast<int>(StatementCache::kCapacity) + 20; ++i) {
            // With ids 1 to 3 the counts are 3, 2, 1, 0 and 0 for the limits 0 to 4; the min keeps
            // the last from being expected as -1.
            EXPECT_EQ(q().sql("select count(*) from t where id > " + std::to_string(i % 5)).count(s),
                      3 - std::min(i % 5, 3));
        }
        EXPECT_LE(StatementCache::of(s)->size(), StatementCache::kCapacity);
    });
    // Each call is a transaction of its own with the same text, so the refused insert of 1 is
    // rolled back alone, and 7 and 8 then run the very text that failed.
    auto insert = [&](int64_t id) {
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
            q().sql("insert into t (id, v) values (").i64(id).sql(", 'x')").exec(s);
        });
    };
    EXPECT_THROW(insert(1), std::exception);  // a duplicate key
    insert(7);
    insert(8);
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        EXPECT_EQ(ids(s, 6), (std::vector<int64_t>{7, 8}));
    });
}

TEST_P(StatementCacheTest, InListsOfAnyLengthNameExactlyTheirValues) {
    db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
        for (int i = 4; i <= 1100; ++i) s << "insert into t (id, v) values (" + std::to_string(i) + ", 'v')";
    });
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        for (std::size_t length : {1u, 2u, 3u, 5u, 64u, 65u, 200u, 500u}) {
            std::vector<int64_t> wanted;
            std::vector<std::string> texts;
            for (std::size_t i = 0; i < length; ++i) {
                // Takes every second id down from 1100, in the order the query returns them. A
                // length of 500 ends at 102; past 550 the list would reach ids that do not exist
                // and the comparison would fail.
                wanted.push_back(static_cast<int64_t>(1100 - 2 * i));
                texts.push_back("v");
            }
            std::vector<int64_t> found;
            q().sql("select id from t where id in ")
                .in(wanted)
                .sql(" order by id desc")
                .each(s, [&](const soci::row& r) { found.push_back(rowread::i64(r, "id")); });
            EXPECT_EQ(found, wanted) << length;  // a repeated value adds no row
            EXPECT_EQ(q().sql("select count(*) from t where v in ").in(texts).count(s), 1100) << length;
        }
    });
    // What a list names, and nothing else, is deleted.
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        // Another existing id in the list would delete a row too, and the count would fall below
        // 1100 - 3 = 1097.
        EXPECT_EQ(q().sql("delete from t where id in ").in(std::vector<int64_t>{5, 9, 11}).exec(s), 3);
        EXPECT_EQ(q().sql("select count(*) from t").count(s), 1097);
    });
}

TEST_P(StatementCacheTest, IdArraysNameExactlyWhatInListsName) {
    db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
        for (int i = 4; i <= 600; ++i) s << "insert into t (id, v) values (" + std::to_string(i) + ", 'v')";
        s << "insert into t (id, v) values (-7, 'v')";
    });
    const std::vector<std::vector<int64_t>> lists = {
        {},
        {3},
        {3, 3, 1},                                          // a repeat adds no row
        {-7, 0, 601, std::numeric_limits<int32_t>::max()},  // negative and absent ids
        [] {
            std::vector<int64_t> v;
            for (int64_t i = 600; i > 100; --i) v.push_back(i);
            return v;
        }(),
    };
    std::string firstText;
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        for (const auto& list : lists) {
            // Builds the same query around either condition, so a difference in the result can
            // come only from the condition. Rows are sorted by id, whatever the order of the list.
            const auto found = [&](const std::function<void(Query&)>& where) {
                std::vector<int64_t> out;
                Query query = q();
                query.sql("select id from t where id");
                where(query);
                query.sql(" order by id").each(s, [&](const soci::row& r) { out.push_back(rowread::i64(r, "id")); });
                return out;
            };
            const auto byArray = found([&](Query& query) { query.anyOf(list); });
            EXPECT_EQ(byArray, found([&](Query& query) { query.sql(" in ").in(list); })) << list.size();
            // Holds the condition alone and is never run, so its parameters start at p1. The empty
            // list comes first and sets firstText, which the lists of 3, 4 and 500 values must
            // repeat.
            Query shape = q();
            shape.anyOf(list);
            if (GetParam() == Dialect::POSTGRESQL) {
                // One statement text (so one kept statement) whatever the list's length, and a plain key for a
                // single value.
                if (list.size() == 1) {
                    EXPECT_EQ(shape.text(), " = :p1");
                    continue;
                }
                if (firstText.empty()) firstText = shape.text();
                EXPECT_EQ(shape.text(), firstText) << list.size();
            }
        }
    });
}

VELMORA_INSTANTIATE_DB_TEST(StatementCacheTest);

// Each thread remembers its last lookup: a cache dropped or made for the session since must be seen all the same.
TEST(StatementCacheLookup, FollowsTheCachesMadeAndDroppedForASession) {
    soci::session session(soci::sqlite3, ":memory:");
    soci::session other(soci::sqlite3, ":memory:");
    EXPECT_EQ(StatementCache::of(session), nullptr);
    auto first = std::make_unique<StatementCache>(session);
    EXPECT_EQ(StatementCache::of(session), first.get());
    EXPECT_EQ(StatementCache::of(session), first.get());
    // The cache found by the last two lookups is now destroyed, so a remembered pointer would
    // dangle; the next lookup has to return null.
    first.reset();
    EXPECT_EQ(StatementCache::of(session), nullptr);
    const StatementCache otherCache(other);
    const auto second = std::make_unique<StatementCache>(session);
    EXPECT_EQ(StatementCache::of(session), second.get());
    EXPECT_EQ(StatementCache::of(other), &otherCache);
    // A new thread has no earlier lookup to go by and must still find the cache. It is joined at
    // once, as it uses the session and the cache by reference.
    std::thread([&] { EXPECT_EQ(StatementCache::of(session), second.get()); }).join();
}

}  // namespace
}  // namespace velmora
