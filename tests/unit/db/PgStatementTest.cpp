#include <gtest/gtest.h>
#include <soci/soci.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/db/PgStatement.h"
#include "velmora/db/StatementCache.h"
#include "velmora/repo/SqlSupport.h"

namespace velmora {
namespace {

TEST(PgPlaceholders, OnlyTheQueriesOwnMarksBecomeNumbered) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"select :p1", "select $1"},
        {"a = :p1 and b in (:p2, :p12)", "a = $1 and b in ($2, $12)"},
        {"select ':p1', :p2", "select ':p1', $2"},                     // quoted text stays
        {"select 'it''s :p1', :p2", "select 'it''s :p1', $2"},         // with a quote inside
        {"select x::p1, :pa, :q1, :p", "select x::p1, :pa, :q1, :p"},  // not a mark of ours
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(pg::numberedPlaceholders(text), expected) << text;
}

class PgStatementTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (GetParam() != Dialect::POSTGRESQL) GTEST_SKIP() << "the server's own protocol";
    }
};

// Rows read through the protocol directly carry the driver's types and values, NULLs included.
TEST_P(PgStatementTest, RowsReadAsTheDriverReadsThem) {
    const std::string sql =
        "select cast(-7 as smallint) as a, 2147483647 as b, cast(-9223372036854775808 as bigint) as c, true as d, "
        "false as e, cast(1.5 as numeric(30,8)) as f, 'x''y' as g, cast('\xc3\xa9t\xc3\xa9' as varchar(9)) as h, "
        "cast(null as integer) as i, cast(null as text) as j, cast(null as bigint) as k, cast(null as boolean) as l, "
        "cast(3.25 as float8) as m, cast(' 0' as varchar) as n";
    const auto cell = [](const soci::row& r, std::size_t c) -> std::string {
        if (r.get_indicator(c) == soci::i_null) return "NULL";
        if (r.get_properties(c).get_data_type() == soci::dt_double) return std::to_string(r.get<double>(c));
        return rowread::str(r, c);
    };
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        std::vector<std::string> viaDriver;
        std::vector<soci::data_type> driverTypes;
        soci::rowset<soci::row> rows = s.prepare << sql;
        for (const soci::row& r : rows) {
            for (std::size_t c = 0; c < r.size(); ++c) {
                driverTypes.push_back(r.get_properties(c).get_data_type());
                viaDriver.push_back(cell(r, c));
            }
        }
        int seen = 0;
        Query(Dialect::POSTGRESQL).sql(sql).each(s, [&](const soci::row& r) {
            ++seen;
            ASSERT_EQ(r.size(), driverTypes.size());
            for (std::size_t c = 0; c < r.size(); ++c) {
                EXPECT_EQ(r.get_properties(c).get_data_type(), driverTypes[c]) << r.get_properties(c).get_name();
                EXPECT_EQ(cell(r, c), viaDriver[c]) << r.get_properties(c).get_name();
            }
            EXPECT_EQ(rowread::i64(r, "c"), std::numeric_limits<int64_t>::min());
            EXPECT_TRUE(rowread::boolean(r, "d"));
            EXPECT_FALSE(rowread::boolean(r, "e"));
            EXPECT_EQ(r.get<double>("f"), 1.5);
            EXPECT_EQ(r.get<double>("m"), 3.25);
            EXPECT_EQ(rowread::str(r, "g"), "x'y");
        });
        EXPECT_EQ(seen, 1);
    });
}

TEST_P(PgStatementTest, ParametersGoAsTextWithNullsAndEveryRowComesInOrder) {
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        std::vector<std::string> out;
        Query q(Dialect::POSTGRESQL);
        q.sql("select v || '/' || coalesce(cast(").optStr(std::nullopt).sql(" as text), 'null') || '/' || ");
        q.str("a'b\\c")
            .sql(" as v from (select cast(g as text) as v from generate_series(cast(")
            .i64(1)
            .sql(" as bigint), cast(");
        q.i32(300).sql(" as integer)) g order by g) x");
        q.each(s, [&](const soci::row& r) { out.push_back(rowread::str(r, "v")); });
        ASSERT_EQ(out.size(), 300u);
        EXPECT_EQ(out.front(), "1/null/a'b\\c");
        EXPECT_EQ(out.back(), "300/null/a'b\\c");
    });
}

// A statement that cannot be prepared fails with the server's words, in a transaction whose BEGIN went with it;
// the transaction rolls back and the session serves the next one.
TEST_P(PgStatementTest, AFailedPreparationFailsItsTransactionOnly) {
    db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) { s << "create table t (v integer not null)"; });
    try {
        db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
            Query(Dialect::POSTGRESQL).sql("insert into t (v) values (1)").exec(s);
            Query(Dialect::POSTGRESQL).sql("selec nothing").exec(s);
        });
        FAIL() << "no error";
    } catch (const DatabaseException& e) {
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    }
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(db().inTransaction(TxMode::READ_ONLY,
                                     [](soci::session& s) {
                                         return Query(Dialect::POSTGRESQL).sql("select count(*) from t").count(s);
                                     }),
                  0);
    }
    EXPECT_THROW(db().inTransaction(
                     TxMode::READ_ONLY,
                     [](soci::session& s) { Query(Dialect::POSTGRESQL).sql("insert into t (v) values (1)").exec(s); }),
                 DatabaseException)
        << "a read-only transaction took a write";
}

// Statements the cache lets go are dropped on the server too: a session's prepared statements stay bounded.
TEST_P(PgStatementTest, StatementsTheCacheDropsLeaveTheServer) {
    db().inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
        for (std::size_t i = 0; i < StatementCache::kCapacity + 100; ++i)
            Query(Dialect::POSTGRESQL)
                .sql("select ")
                .i64(static_cast<int64_t>(i))
                .sql(" + " + std::to_string(i))
                .count(s);
        const auto kept = Query(Dialect::POSTGRESQL).sql("select count(*) from pg_prepared_statements").count(s);
        EXPECT_LE(kept, static_cast<int64_t>(StatementCache::kCapacity) + 4);
        EXPECT_GE(kept, 100);
    });
}

VELMORA_INSTANTIATE_DB_TEST(PgStatementTest);

}  // namespace
}  // namespace velmora
