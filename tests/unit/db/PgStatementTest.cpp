/*
 * Runs statements on PostgreSQL through the server's own protocol and checks their parameters,
 * results, failures and order of sending. The database cases build a Query inside
 * db().inTransaction and compare what comes back with the driver's reading or with fixed values.
 * The deferred cases start with an insert already prepared, turn deferring on inside a transaction
 * and follow the inserts through the fixture's seen list, which callbacks fill as results are
 * read. What was committed is then read back in a transaction of its own.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/db/PgStatement.h"
#include "velmora/db/StatementCache.h"
#include "velmora/repo/SqlSupport.h"

namespace velmora {
namespace {

// A mark is a colon, p and digits, taken to the last digit, so :p12 becomes $12 and not $1
// followed by a 2. The second colon of a cast starts no mark, and a doubled quote does not end
// quoted text.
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
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        if (GetParam() != Dialect::POSTGRESQL) GTEST_SKIP() << "the server's own protocol";
    }
};

// Rows read through the protocol directly carry the driver's types and values, NULLs included.
TEST_P(PgStatementTest, RowsReadAsTheDriverReadsThem) {
    // Range ends, a doubled quote, two-byte characters, a leading blank and NULLs of several types
    // share one row. A hex escape runs on while hex digits follow: the t and the quote end it
    // here, but a letter from a to f would be swallowed.
    const std::string sql =
        "select cast(-7 as smallint) as a, 2147483647 as b, cast(-9223372036854775808 as bigint) as c, true as d, "
        "false as e, cast(1.5 as numeric(30,8)) as f, 'x''y' as g, cast('\xc3\xa9t\xc3\xa9' as varchar(9)) as h, "
        "cast(null as integer) as i, cast(null as text) as j, cast(null as bigint) as k, cast(null as boolean) as l, "
        "cast(3.25 as float8) as m, cast(' 0' as varchar) as n";
    // Turns a column into text so that one check compares both readings. NULL is tested first
    // because row::get throws on a null column; doubles go through std::to_string, so 1.5 is
    // compared as 1.500000.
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
            // The comparison above would also pass if both readings were wrong in the same way, so
            // some columns are held to fixed values too.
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

// The pieces join into one statement with four parameters, in the order they are added: a null, a
// text with a quote and a backslash, 1 and 300. Without the coalesce the null would make the whole
// joined value null.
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
            // A valid insert ahead of the bad statement: the counts of 0 below show that its row
            // went with the rollback.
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
        // The number goes in as a parameter and again as literal text. The literal makes each text
        // different, so each round needs a statement of its own and the cache has to let some go.
        for (std::size_t i = 0; i < StatementCache::kCapacity + 100; ++i)
            Query(Dialect::POSTGRESQL)
                .sql("select ")
                .i64(static_cast<int64_t>(i))
                .sql(" + " + std::to_string(i))
                .count(s);
        const auto kept = Query(Dialect::POSTGRESQL).sql("select count(*) from pg_prepared_statements").count(s);
        // Statements that stayed on the server would bring the count to kCapacity + 100 or more.
        // The lower bound shows that statements are kept at all, since a session that prepared
        // nothing would pass the upper one.
        EXPECT_LE(kept, static_cast<int64_t>(StatementCache::kCapacity) + 4);
        EXPECT_GE(kept, 100);
    });
}

// Statements that wait in a transaction that defers them go ahead of its next statement or with its commit, in
// the order they came, and never after a rollback; a failure among them fails the transaction; a savepoint scope
// is undone whether its statements still waited or had gone.
class DeferredStatementTest : public PgStatementTest {
protected:
    // Leaves each test with a table d that holds the committed row 100, which later counts
    // include, and with the insert already prepared, as a text run for the first time does not
    // wait.
    void SetUp() override {
        PgStatementTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) { s << "create table d (v integer primary key)"; });
        // Only a statement kept prepared waits: its first run prepares it.
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
            insert(s, 100);
            Query(Dialect::POSTGRESQL).sql("select count(*) from d").count(s);
        });
        seen.clear();
    }
    // Adds v to seen when the returned row is read and -1 when the statement is done, so an insert
    // of 2 leaves 2, -1 and a refused one leaves nothing. The callbacks may run after this method
    // has returned, so they capture the fixture and no locals.
    void insert(soci::session& s, int v) {
        Query(Dialect::POSTGRESQL)
            .sql("insert into d (v) values (")
            .i32(v)
            .sql(") returning v")
            .eachLater(
                s, [this](const soci::row& r) { seen.push_back(rowread::i64(r, std::size_t{0})); },
                [this] { seen.push_back(-1); });
    }
    int64_t count(soci::session& s) { return Query(Dialect::POSTGRESQL).sql("select count(*) from d").count(s); }
    std::vector<int64_t> stored() {
        return db().inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
            std::vector<int64_t> out;
            Query(Dialect::POSTGRESQL).sql("select v from d order by v").each(s, [&](const soci::row& r) {
                out.push_back(rowread::i64(r, std::size_t{0}));
            });
            return out;
        });
    }
    std::vector<int64_t> seen;
};

TEST_P(DeferredStatementTest, WaitForTheNextStatementOrTheCommit) {
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        insert(s, 1);  // not deferring: at once
        EXPECT_EQ(seen, (std::vector<int64_t>{1, -1}));
        Database::deferStatements();
        insert(s, 2);
        insert(s, 3);
        EXPECT_EQ(seen.size(), 2u) << "sent before the next statement";
        EXPECT_EQ(count(s), 4) << "the next statement sees them";
        EXPECT_EQ(seen, (std::vector<int64_t>{1, -1, 2, -1, 3, -1}));
        insert(s, 4);
        // Sends what waits without another statement to push it: four inserts with two entries
        // each make 8.
        Database::sendDeferred();
        EXPECT_EQ(seen.size(), 8u);
        insert(s, 5);
        s << "insert into d (v) values (6)";  // the driver's own statements go after them too
        insert(s, 7);
    });
    EXPECT_EQ(seen.back(), -1) << "the commit sent the last";
    EXPECT_EQ(stored(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 100}));

    seen.clear();
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& s) {
                                        Database::deferStatements();
                                        insert(s, 8);
                                        throw std::runtime_error("refused");
                                    }),
                 std::runtime_error);
    EXPECT_TRUE(seen.empty()) << "nothing is sent for a rollback";

    // A duplicate among them fails the commit, or the statement they go ahead of, and nothing stays.
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& s) {
                                        Database::deferStatements();
                                        // The server takes them in order: 9 succeeds, 1 is a
                                        // duplicate key, and 10 behind it gets no answer.
                                        insert(s, 9);
                                        insert(s, 1);
                                        insert(s, 10);
                                    }),
                 DatabaseException);
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& s) {
                                        Database::deferStatements();
                                        insert(s, 1);
                                        count(s);
                                    }),
                 DatabaseException);
    // The callbacks of 9 ran although its row was rolled back, so a result that was read is no
    // sign of a commit.
    EXPECT_EQ(seen, (std::vector<int64_t>{9, -1})) << "only those before the failure answered";
    EXPECT_EQ(stored(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 100}));
}

TEST_P(DeferredStatementTest, AFailedSavepointIsUndoneWhetherItsStatementsWentOrNot) {
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        Database::deferStatements();
        insert(s, 1);
        EXPECT_THROW(db().inSavepoint([&] {
            insert(s, 2);
            throw std::runtime_error("refused while waiting");
        }),
                     std::runtime_error);
        EXPECT_THROW(db().inSavepoint([&] {
            insert(s, 3);
            // Rows 100, 1 and 3, without the 2 of the failed scope before. This count sends 3,
            // while 4 still waits when the scope fails, so a sent and a waiting insert are undone
            // together.
            EXPECT_EQ(count(s), 3);
            insert(s, 4);
            throw std::runtime_error("refused once sent");
        }),
                     std::runtime_error);
        EXPECT_THROW(db().inSavepoint([&] {
            insert(s, 5);
            insert(s, 1);  // the server refuses it
            // Pushes out the duplicate, so the refusal surfaces inside the scope. PostgreSQL runs
            // nothing more in a failed transaction until it is rolled back to a savepoint, so the
            // stored 6 and 7 show that this happened.
            count(s);
        }),
                     DatabaseException);
        db().inSavepoint([&] { insert(s, 6); });
        insert(s, 7);
    });
    EXPECT_EQ(stored(), (std::vector<int64_t>{1, 6, 7, 100}));
}

// A scope that ends with all it ran still waiting sends no savepoint: its rows are the transaction's own (one
// xmin with the rows before it); once a statement of it went, it is a subtransaction as before. Either way its
// rows stay, and a failure among them later fails the transaction.
TEST_P(DeferredStatementTest, ASavepointWhoseStatementsAllWaitIsNotSent) {
    // xmin is the id of the transaction or subtransaction that wrote a row, so this counts the
    // writers. Row 100 has SetUp's transaction as its writer and is left out. The cast to text is
    // needed because count(distinct) sorts and xid has no sort order.
    const auto xmins = [](soci::session& s) {
        return Query(Dialect::POSTGRESQL).sql("select count(distinct xmin::text) from d where v < 100").count(s);
    };
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        Database::deferStatements();
        insert(s, 1);
        db().inSavepoint([&] {
            insert(s, 2);
            db().inSavepoint([&] { insert(s, 3); });
        });
        EXPECT_EQ(xmins(s), 1);
        db().inSavepoint([&] {
            insert(s, 4);
            // Sends the insert of 4 while its scope is open, so the row is written under a real
            // savepoint and brings a second id.
            count(s);
        });
        EXPECT_EQ(xmins(s), 2);
    });
    EXPECT_EQ(stored(), (std::vector<int64_t>{1, 2, 3, 4, 100}));

    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& s) {
                                        Database::deferStatements();
                                        insert(s, 5);
                                        // This scope ends without an error, as the duplicate has
                                        // not been sent yet. The commit then meets it with no
                                        // savepoint to return to, so 5 and 6 are lost as well.
                                        db().inSavepoint([&] { insert(s, 1); });
                                        insert(s, 6);
                                    }),
                 DatabaseException);
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& s) {
                                        Database::deferStatements();
                                        // Still waiting when its scope ends, 7 goes out with the
                                        // count in the next scope. That scope is undone by itself,
                                        // and the last throw then undoes 7.
                                        db().inSavepoint([&] { insert(s, 7); });
                                        EXPECT_THROW(db().inSavepoint([&] {
                                            insert(s, 8);
                                            count(s);
                                            throw std::runtime_error("refused once sent");
                                        }),
                                                     std::runtime_error);
                                        throw std::runtime_error("the whole refused");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(stored(), (std::vector<int64_t>{1, 2, 3, 4, 100}));
}

// Work given to sendDeferred runs once the waiting statements are on the server and before their results are
// read; the transaction refuses to be used meanwhile and goes on afterwards. A failure among the statements is
// reported after the work ran.
TEST_P(DeferredStatementTest, WorkMeanwhileOverlapsTheServersReading) {
    constexpr int kLock = 4242;
    // pg_advisory_xact_lock returns void, so the outer select supplies an ordinary integer row.
    // The lock ends with its transaction, which leaves it free again after the preparing run
    // below.
    const auto lock = [](soci::session& s) {
        Query(Dialect::POSTGRESQL)
            .sql("select 1 from (select pg_advisory_xact_lock(")
            .i32(kLock)
            .sql(")) l")
            .eachLater(s, [](const soci::row&) {});
    };
    db().inTransaction(TxMode::READ_WRITE, lock);  // prepared, so that it waits below
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        Database::deferStatements();
        insert(s, 1);
        lock(s);
        bool heldByServer = false;
        std::vector<int64_t> seenMeanwhile;
        Database::sendDeferred([&] {
            seenMeanwhile = seen;
            EXPECT_THROW(count(s), DatabaseException) << "the session waits for its results";
            // Another session sees the lock the sent statement took: the server has run it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!heldByServer && std::chrono::steady_clock::now() < deadline) {
                // REQUIRES_NEW brings a second session, as the first is waiting for its results.
                // For a lock with a single key, objid in pg_locks holds the low 32 bits, which for
                // 4242 is the key itself.
                heldByServer = db().inTransaction(TxMode::REQUIRES_NEW, [&](soci::session& other) {
                    return Query(Dialect::POSTGRESQL)
                               .sql(
                                   "select count(*) from pg_locks where locktype = 'advisory' and granted and objid = ")
                               .i32(kLock)
                               .count(other) == 1;
                });
            }
        });
        EXPECT_TRUE(seenMeanwhile.empty()) << "the results are read after the work";
        EXPECT_TRUE(heldByServer);
        EXPECT_EQ(seen, (std::vector<int64_t>{1, -1}));
        EXPECT_EQ(count(s), 2) << "the transaction goes on";
    });
    EXPECT_EQ(stored(), (std::vector<int64_t>{1, 100}));

    seen.clear();
    bool ran = false;
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& s) {
                                        Database::deferStatements();
                                        // Row 100 exists since SetUp, so the server refuses this
                                        // insert. The error shows only when the results are read,
                                        // after the work, and neither callback of the insert is
                                        // called.
                                        insert(s, 100);
                                        Database::sendDeferred([&] { ran = true; });
                                    }),
                 DatabaseException);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(stored(), (std::vector<int64_t>{1, 100}));
}

VELMORA_INSTANTIATE_DB_TEST(DeferredStatementTest);
VELMORA_INSTANTIATE_DB_TEST(PgStatementTest);

}  // namespace
}  // namespace velmora
