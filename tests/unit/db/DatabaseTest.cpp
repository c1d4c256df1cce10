#include <gtest/gtest.h>
#include <soci/soci.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/db/DatabaseSettings.h"
#include "velmora/db/StorageException.h"
#include "velmora/repo/SqlSupport.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::DbFixture;

class DatabaseTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) { s << "create table t (v integer not null)"; });
    }
    void insert(int v) { Database::current() << "insert into t (v) values (:v)", soci::use(v); }
    long long rows() {
        return db().inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
            long long n = 0;
            s << "select count(*) from t", soci::into(n);
            return n;
        });
    }
};

TEST_P(DatabaseTest, CommitsOnReturnAndRollsBackOnException) {
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { insert(1); });
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session&) {
                                        insert(2);
                                        throw std::runtime_error("boom");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(rows(), 1);
    EXPECT_FALSE(Database::hasTransaction());
}

TEST_P(DatabaseTest, JoinedScopeSharesTheTransactionAndItsFailureRollsBackAll) {
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& outer) {
        insert(1);
        db().inTransaction(TxMode::READ_ONLY, [&](soci::session& inner) {
            EXPECT_EQ(&inner, &outer);
            EXPECT_FALSE(Database::currentIsReadOnly());
        });
    });
    EXPECT_EQ(rows(), 1);
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session&) {
                                        insert(2);
                                        try {
                                            db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
                                                throw std::runtime_error("inner");
                                            });
                                        } catch (const std::runtime_error&) {
                                            // swallowed by the caller: the transaction must still not commit
                                        }
                                    }),
                 DatabaseException);
    EXPECT_EQ(rows(), 1);
}

TEST_P(DatabaseTest, ReadWriteScopeCannotJoinReadOnly) {
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
        EXPECT_TRUE(Database::currentIsReadOnly());
        EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { insert(1); }), DatabaseException);
    });
    EXPECT_EQ(rows(), 0);
}

TEST_P(DatabaseTest, RequiresNewSuspendsTheOuterTransaction) {
    if (GetParam() == Dialect::SQLITE) {
        // One writer at a time: a new writer inside a writer is refused at once instead of waiting on itself.
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            EXPECT_THROW(db().inTransaction(TxMode::REQUIRES_NEW, [](soci::session&) {}), DatabaseException);
        });
        db().inTransaction(TxMode::READ_ONLY, [&](soci::session& outer) {
            db().inTransaction(TxMode::REQUIRES_NEW, [&](soci::session& inner) {
                EXPECT_NE(&inner, &outer);
                insert(7);
            });
            EXPECT_EQ(&Database::current(), &outer);
        });
        EXPECT_EQ(rows(), 1);
        return;
    }
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& outer) {
                                        insert(1);
                                        db().inTransaction(TxMode::REQUIRES_NEW, [&](soci::session& inner) {
                                            EXPECT_NE(&inner, &outer);
                                            insert(2);
                                        });
                                        EXPECT_EQ(&Database::current(), &outer);
                                        throw std::runtime_error("outer fails");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(rows(), 1);  // the inner one committed on its own
}

TEST_P(DatabaseTest, AfterCommitHooksRunOnlyAfterCommit) {
    std::vector<std::string> events;
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        insert(1);
        Database::afterCommit([&] { events.push_back("first"); });
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            Database::afterCommit([&] { throw std::runtime_error("hook fails"); });
            Database::afterCommit([&] {
                EXPECT_FALSE(Database::hasTransaction());
                events.push_back("second");
            });
        });
        EXPECT_TRUE(events.empty()) << "hooks ran before the commit";
    });
    EXPECT_EQ(events, (std::vector<std::string>{"first", "second"}));

    events.clear();
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session&) {
                                        Database::afterCommit([&] { events.push_back("rolled back"); });
                                        throw std::runtime_error("fail");
                                    }),
                 std::runtime_error);
    EXPECT_TRUE(events.empty());
    EXPECT_THROW(Database::afterCommit([] {}), DatabaseException);
}

// A savepoint that throws takes back its own writes and hooks, and only those: the transaction around it, whose
// joined inner scope failed inside the savepoint, still commits what stood before and after it.
TEST_P(DatabaseTest, AFailedSavepointUndoesItsOwnWritesAndHooksOnly) {
    std::vector<std::string> events;
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        insert(1);
        Database::afterCommit([&] { events.push_back("before"); });
        EXPECT_THROW(db().inSavepoint([&] {
            insert(2);
            Database::afterCommit([&] { events.push_back("failed savepoint"); });
            db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { throw std::runtime_error("refused"); });
        }),
                     std::runtime_error);
        // A statement the database refuses is undone with its scope; the transaction goes on.
        EXPECT_ANY_THROW(db().inSavepoint([&] {
            insert(5);
            Database::current() << "insert into no_such_table (v) values (1)";
        }));
        // The transaction does not end with a statement inside a savepoint.
        db().inSavepoint([&] {
            insert(3);
            Database::afterCommit([&] { events.push_back("kept savepoint"); });
            Database::endWithNextStatement();
        });
        Query(GetParam()).sql("insert into t (v) values (").i32(4).sql(")").exec(Database::current());
        insert(6);
    });
    EXPECT_EQ(events, (std::vector<std::string>{"before", "kept savepoint"}));
    const auto values = db().inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
        std::vector<int> out(10);
        s << "select v from t order by v", soci::into(out);
        return out;
    });
    EXPECT_EQ(values, (std::vector<int>{1, 3, 4, 6}));
    // Only inside a read-write transaction.
    EXPECT_THROW(db().inSavepoint([] {}), DatabaseException);
    db().inTransaction(TxMode::READ_ONLY,
                       [&](soci::session&) { EXPECT_THROW(db().inSavepoint([] {}), DatabaseException); });
}

TEST_P(DatabaseTest, PoolCallerWaitsThenFailsWhenAllConnectionsAreBusy) {
    PoolOptions small;
    small.maxConnections = 2;
    small.connectionTimeout = 300ms;
    auto other = openAnother(small);
    std::latch held(1);
    std::promise<void> done;
    auto holder = std::async(std::launch::async, [&] {
        other->inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
            auto second = other->pool().acquire();
            held.count_down();
            done.get_future().wait();
        });
    });
    held.wait();
    EXPECT_EQ(other->poolStats().open, 2u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(other->inTransaction(TxMode::READ_ONLY, [](soci::session&) {}), DatabaseException);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    done.set_value();
    holder.get();
    EXPECT_NO_THROW(other->inTransaction(TxMode::READ_ONLY, [](soci::session&) {}));  // the pool survived
}

TEST_P(DatabaseTest, OldAndIdleConnectionsAreReplaced) {
    PoolOptions shortLived;
    shortLived.maxLifetime = 50ms;
    shortLived.idleTimeout = 10'000ms;
    auto other = openAnother(shortLived);
    const soci::session* first = nullptr;
    other->inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        first = &s;
        std::this_thread::sleep_for(80ms);  // outlive the lifetime while leased
    });
    EXPECT_EQ(other->poolStats().open, 0u) << "an expired connection went back to the pool";

    PoolOptions idle;
    idle.idleTimeout = 30ms;
    auto third = openAnother(idle);
    EXPECT_EQ(third->pool().sweepPeriod(), 15ms);
    third->inTransaction(TxMode::READ_ONLY, [](soci::session&) {});
    EXPECT_EQ(third->poolStats().idle, 1u);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(third->poolStats().idle, 1u) << "the pool swept on a thread of its own";
    third->pool().sweep();
    EXPECT_EQ(third->poolStats().open, 0u) << "the sweep did not close the idle connection";

    // Armed on a scheduler, the sweep runs by itself.
    TaskScheduler scheduler;
    third->scheduleIdleSweep(scheduler);
    third->inTransaction(TxMode::READ_ONLY, [](soci::session&) {});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (third->poolStats().idle != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(third->poolStats().open, 0u) << "the scheduled sweep did not close the idle connection";
    EXPECT_NO_THROW(third->inTransaction(TxMode::READ_ONLY, [](soci::session&) {}));

    // The database cancels its sweep before its pool closes, while the scheduler runs on.
    PoolOptions fast;
    fast.idleTimeout = 1ms;
    for (int i = 0; i < 5; ++i) {
        auto brief = openAnother(fast);
        brief->scheduleIdleSweep(scheduler);
        brief->inTransaction(TxMode::READ_ONLY, [](soci::session&) {});
        std::this_thread::sleep_for(15ms);
    }
    third->cancelIdleSweep();
    third->cancelIdleSweep();
    third->inTransaction(TxMode::READ_ONLY, [](soci::session&) {});
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(third->poolStats().idle, 1u) << "the sweep ran after it was cancelled";
}

// Statements the driver builds from text run inside the transaction, also where its BEGIN waits for a first
// statement: by the scope's own session, a statement prepared on it, after a query, and through current().
TEST_P(DatabaseTest, EveryWayOfRunningAStatementIsInsideTheTransaction) {
    const std::vector<std::function<void(soci::session&)>> writes = {
        [](soci::session& s) { s << "insert into t (v) values (1)"; },
        [](soci::session& s) {
            int v = 2;
            soci::statement st = (s.prepare << "insert into t (v) values (:v)", soci::use(v));
            st.execute(true);
        },
        [&](soci::session& s) {
            EXPECT_EQ(Query(GetParam()).sql("select count(*) from t").count(s), 0);
            s << "insert into t (v) values (3)";
        },
        [&](soci::session&) { insert(4); },
        [&](soci::session& s) { Query(GetParam()).sql("insert into t (v) values (").i32(5).sql(")").exec(s); },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                        [&](soci::session& s) {
                                            writes[i](s);
                                            throw std::runtime_error("boom");
                                        }),
                     std::runtime_error);
        EXPECT_EQ(rows(), 0) << "write " << i << " outlived its rollback";
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) { writes[i](s); });
        EXPECT_EQ(rows(), 1) << "write " << i << " was not committed";
        db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) { s << "delete from t"; });
    }
}

TEST_P(DatabaseTest, ATransactionCanCommitWithItsLastStatement) {
    const auto write = [&](soci::session& s, const char* value) {
        Query(GetParam()).sql("insert into t (v) values (").sql(value).sql(")").exec(s);
    };
    const auto seenElsewhere = [&] {
        return GetParam() == Dialect::POSTGRESQL
                   ? db().inTransaction(TxMode::REQUIRES_NEW,
                                        [](soci::session& s) {
                                            return Query(Dialect::POSTGRESQL).sql("select count(*) from t").count(s);
                                        })
                   : -1;
    };
    int hooks = 0;
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        write(s, "1");
        Database::afterCommit([&] { ++hooks; });
        Database::endWithNextStatement();
        write(s, "2");
        if (GetParam() == Dialect::POSTGRESQL) {
            EXPECT_EQ(seenElsewhere(), 2) << "the commit did not go with the statement";
            EXPECT_THROW(write(s, "3"), DatabaseException);
            EXPECT_THROW(s << "insert into t (v) values (4)", DatabaseException);
        }
    });
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(hooks, 1);

    // A failure after the commit reaches the caller; the rows stay and the hooks run.
    EXPECT_THROW(db().inTransaction(TxMode::READ_WRITE,
                                    [&](soci::session& s) {
                                        Database::afterCommit([&] { ++hooks; });
                                        Database::endWithNextStatement();
                                        write(s, "5");
                                        throw std::runtime_error("after the commit");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(rows(), GetParam() == Dialect::POSTGRESQL ? 3 : 2);
    EXPECT_EQ(hooks, GetParam() == Dialect::POSTGRESQL ? 2 : 1);

    // A failing last statement commits nothing, the earlier ones included, and leaves the session usable.
    const long long before = rows();
    EXPECT_ANY_THROW(db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        write(s, "6");
        Database::endWithNextStatement();
        write(s, "null");
    }));
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(hooks, GetParam() == Dialect::POSTGRESQL ? 2 : 1);

    // An inner scope that failed keeps the whole transaction from committing, with its last statement too.
    EXPECT_ANY_THROW(db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        try {
            db().inTransaction(TxMode::READ_WRITE, [](soci::session&) { throw std::runtime_error("inner"); });
        } catch (const std::runtime_error&) {
        }
        Database::endWithNextStatement();
        write(s, "7");
    }));
    EXPECT_EQ(rows(), before);
}

// A connection that lay idle may have lost its server meanwhile: the transaction moves to a fresh one before it
// has done anything.
TEST_P(DatabaseTest, AnIdleConnectionThatDiedIsReplacedAtTheNextTransaction) {
    if (GetParam() != Dialect::POSTGRESQL) GTEST_SKIP() << "a server connection";
    auto other = openAnother();
    const long long pid = other->inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
        return Query(Dialect::POSTGRESQL).sql("select pg_backend_pid()").count(s);
    });
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        Query(Dialect::POSTGRESQL).sql("select pg_terminate_backend(").i64(pid).sql(")").exec(s);
    });
    std::this_thread::sleep_for(1100ms);
    EXPECT_NO_THROW(other->inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
        Query(Dialect::POSTGRESQL).sql("insert into t (v) values (1)").exec(s);
    }));
    EXPECT_EQ(rows(), 1);
}

TEST_P(DatabaseTest, AFullDiskIsAStorageFailureUntilAWriteSucceedsAgain) {
    if (GetParam() == Dialect::POSTGRESQL) GTEST_SKIP() << "the server's disk is not filled from here";
    std::ostringstream log;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    sink->set_pattern("%l %v");
    spdlog::drop("Database");
    spdlog::register_logger(std::make_shared<spdlog::logger>("Database", sink));
    // One connection, whose file may not grow: SQLite answers as on a full disk.
    PoolOptions one;
    one.maxConnections = 1;
    auto small = openAnother(one);
    const auto limit = [&](const std::string& pages) {
        small->inTransaction(TxMode::READ_WRITE, [&](soci::session& s) { s << "pragma max_page_count = " + pages; });
    };
    small->inTransaction(TxMode::READ_WRITE, [](soci::session& s) { s << "create table big (x text not null)"; });
    const auto stored = [&] {
        long long n = 0;
        db().inTransaction(TxMode::READ_ONLY,
                           [&](soci::session& s) { s << "select count(*) from big", soci::into(n); });
        return n;
    };
    long long pages = 0;
    small->inTransaction(TxMode::READ_ONLY, [&](soci::session& s) { s << "pragma page_count", soci::into(pages); });
    limit(std::to_string(pages));
    EXPECT_FALSE(small->storageFailure()) << "a transaction that writes nothing commits";

    const auto fill = [&] {
        small->inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
            const std::string text(4000, 'x');
            for (int i = 0; i < 100; ++i) s << "insert into big (x) values (:x)", soci::use(text);
        });
    };
    try {
        fill();
        ADD_FAILURE() << "the insert fitted";
    } catch (const StorageException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Storage failure: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("database or disk is full"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(Database::hasTransaction());
    ASSERT_TRUE(small->storageFailure());
    EXPECT_EQ(*small->storageFailure(),
              std::string("Storage failure: ") + "sqlite3_statement_backend::loadOne: " + "database or disk is full");
    limit(std::to_string(pages));
    EXPECT_TRUE(small->storageFailure()) << "a commit that wrote nothing proves nothing";
    EXPECT_EQ(stored(), 0) << "nothing of the failed transaction was kept";

    limit("1073741823");
    EXPECT_NO_THROW(fill());
    EXPECT_FALSE(small->storageFailure());
    EXPECT_EQ(stored(), 100);
    const std::string lines = log.str();
    EXPECT_EQ(lines.find("rollback failed"), std::string::npos) << lines;
    EXPECT_NE(lines.find("warning Storage failure: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("info Storage writes succeed again"), std::string::npos) << lines;
    spdlog::drop("Database");
}

TEST_P(DatabaseTest, ConcurrentWritersAllCommit) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                try {
                    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { insert(t * 100 + i); });
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    threads.clear();
    EXPECT_EQ(rows(), 40);
}

VELMORA_INSTANTIATE_DB_TEST(DatabaseTest);

TEST(DatabaseSettingsTest, LocationsAreParsedWithoutLeakingCredentials) {
    struct Case {
        std::string url;
        std::optional<std::string> user, password;
        Dialect dialect;
        std::string redacted;
        std::vector<std::string> inConnect;
    };
    const Case cases[] = {
        {"", {}, {}, Dialect::SQLITE, "sqlite:./data/velmora.db", {}},
        {"sqlite:/tmp/x.db", {}, {}, Dialect::SQLITE, "sqlite:/tmp/x.db", {}},
        {"jdbc:postgresql://db.example:5433/chain",
         std::string("node"),
         std::string("s3cr'et"),
         Dialect::POSTGRESQL,
         "postgresql://db.example:5433/chain",
         {"host='db.example'", "port='5433'", "dbname='chain'", "user='node'", "password='s3cr\\'et'"}},
        {"postgresql://postgres:pw%40x@127.0.0.1:55432/velmora_test",
         {},
         {},
         Dialect::POSTGRESQL,
         "postgresql://127.0.0.1:55432/velmora_test",
         {"user='postgres'", "password='pw@x'"}},
        {"postgresql://127.0.0.1/db", {}, {}, Dialect::POSTGRESQL, "postgresql://127.0.0.1/db", {"user='sa'"}},
    };
    for (const auto& c : cases) {
        DatabaseSettings s{c.url, c.user, c.password};
        const auto loc = DatabaseLocation::parse(s);
        EXPECT_EQ(loc.dialect, c.dialect) << c.url;
        EXPECT_EQ(loc.redacted, c.redacted) << c.url;
        EXPECT_EQ(loc.redacted.find("pw"), std::string::npos);
        for (const auto& part : c.inConnect) EXPECT_NE(loc.postgresConnectString.find(part), std::string::npos) << part;
    }
    try {
        DatabaseLocation::parse(DatabaseSettings{"mysql://u:topsecret@h/db", {}, {}});
        FAIL();
    } catch (const DatabaseException& e) {
        EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos);
    }
}

TEST(DatabaseSettingsTest, EmbeddedFolderIsCreated) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmora-folder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                      std::to_string(::getpid()));
    {
        Database db(DatabaseSettings{"sqlite:" + (dir / "nested" / "velmora.db").string(), {}, {}});
        const std::string mode = db.inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
            std::string m;
            s << "PRAGMA journal_mode", soci::into(m);
            return m;
        });
        EXPECT_EQ(mode, "wal");
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "nested" / "velmora.db"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora
