/*
 * Brings a database up through the migration scripts, wholly or up to a chosen version, and checks
 * what the scripts leave behind. Most tests follow one path: migrate part of the way, store rows
 * or damage the schema through exec(), run a new MigrationRunner, then compare what it applied
 * with what shape(), count() and SchemaValidator find. State passes between those steps through
 * the database alone, so their order within a test matters. The expectations hold for SQLite and
 * PostgreSQL alike unless a test branches or skips by dialect. The last two tests look at the
 * script names and the statement splitter and need no database.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/db/MigrationRunner.h"
#include "velmora/db/SchemaValidator.h"
#include "velmora/util/Resources.h"

namespace velmora {
namespace {

using test::DbFixture;

// Collects the first column of a query. As a set, the result does not depend on the order in which
// a catalog lists its rows, and a name listed twice counts once.
std::set<std::string> strings(soci::session& s, const std::string& sql) {
    std::set<std::string> out;
    soci::rowset<std::string> rows = s.prepare << sql;
    for (const auto& r : rows) out.insert(r);
    return out;
}

// The named indexes as they stand after V4, the same on both dialects. The first test compares for
// equality at exactly that version, so an index that a later script brings does not belong in this
// list.
const std::set<std::string> kIndexes = {
    "idx_acc_address",   "idx_genesis_height",  "idx_genesis_epoch",   "idx_mainblock_height",   "idx_receipt_txhash",
    "idx_receipt_block", "idx_tx_sender",       "idx_tx_block",        "idx_transfer_recipient", "idx_token_id",
    "idx_tokbal_token",  "idx_tokbal_holder",   "uq_genesis_hash",     "uq_genesis_height",      "uq_genesis_epoch",
    "uq_mainblock_hash", "uq_mainblock_height", "uq_tempblock_height", "idx_faucet_address",     "idx_faucet_ip"};

// The tests that need a database, run with the dialect as their parameter. The helpers open a
// transaction per call, so what one call stored stays when a later one throws.
class MigrationTest : public DbFixture {
protected:
    // A summary of the schema that two dialects, or two versions, can be compared by. The tables
    // that serve the migration history and SQLite's sequence emulation are left out, which is why
    // one table count fits both engines.
    struct Shape {
        std::set<std::string> tables, sequences, indexes;
        long long foreignKeys = 0;
    };

    Shape shape() {
        return db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
            Shape out;
            if (db().dialect() == Dialect::SQLITE) {
                // SQLite has no sequences: they are rows of velmora_sequence, so that table is
                // hidden here and its rows are read as the sequences below. The 'sqlite%' pattern
                // drops the engine's own tables.
                out.tables = strings(s,
                                     "select name from sqlite_master where type = 'table' and name not like 'sqlite%'"
                                     " and name not in ('velmora_sequence', 'velmora_schema_history')");
                out.sequences = strings(s, "select name from velmora_sequence");
                // SQLite makes an sqlite_autoindex entry by itself for a primary key or unique
                // constraint that needs one. V7 changes which keys need one, so these must stay
                // out for the index sets before and after it to be equal.
                out.indexes = strings(
                    s, "select name from sqlite_master where type = 'index' and name not like 'sqlite_autoindex%'");
                s << "select count(*) from sqlite_master m join pragma_foreign_key_list(m.name) p where m.type = "
                     "'table'",
                    soci::into(out.foreignKeys);
            } else {
                // 'BASE TABLE' leaves views out, as type = 'table' does for SQLite. A view that
                // has taken a table's name is therefore not counted as that table.
                out.tables =
                    strings(s,
                            "select table_name from information_schema.tables where table_schema = current_schema()"
                            " and table_type = 'BASE TABLE' and table_name <> 'velmora_schema_history'");
                out.sequences = strings(
                    s,
                    "select sequence_name from information_schema.sequences where sequence_schema = current_schema()");
                // Named indexes: not the primary keys and not the engine-named inline unique constraints.
                out.indexes = strings(s,
                                      "select i.indexname from pg_indexes i where i.schemaname = current_schema()"
                                      " and not exists (select 1 from pg_constraint c where c.conname = i.indexname)");
                s << "select count(*) from information_schema.table_constraints where table_schema = current_schema()"
                     " and constraint_type = 'FOREIGN KEY'",
                    soci::into(out.foreignKeys);
            }
            return out;
        });
    }

    // Runs the SQL in a read-write transaction of its own and lets a database error reach the
    // caller, which the tests of refused rows rely on.
    void exec(const std::string& sql) {
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) { s << sql; });
    }

    // Reads one number from the first row, so it serves for min(), max() or an id as well as for a
    // count.
    long long count(const std::string& sql) {
        return db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
            long long n = 0;
            s << sql, soci::into(n);
            return n;
        });
    }
};

// The argument of migrate() is the highest version to apply, and applied lists just what that call
// ran. The stops at 4, 5 and 6 allow the schema to be checked between scripts, before the next one
// changes it.
TEST_P(MigrationTest, EmptyDatabaseGetsTheWholeSchemaAndSecondStartAppliesNothing) {
    auto first = MigrationRunner(db()).migrate(4);
    EXPECT_FALSE(first.baselineAdopted);
    EXPECT_EQ(first.applied, (std::vector<int>{1, 2, 3, 4}));
    const auto s = shape();
    EXPECT_EQ(s.tables.size(), 24u);
    EXPECT_TRUE(s.tables.contains("transaction"));
    EXPECT_TRUE(s.tables.contains("faucet_drip"));
    EXPECT_EQ(s.sequences, (std::set<std::string>{"block_seq", "receipt_seq", "seed_word_seq", "state_seq",
                                                  "temp_block_seq", "trans_seq", "un_tx_seq", "faucet_drip_seq"}));
    // Equality catches an index too many as well as one missing. It must come before migrate(5),
    // since V5 adds lookup indexes that are not in the list.
    EXPECT_EQ(s.indexes, kIndexes);
    EXPECT_EQ(s.foreignKeys, 13);

    // The additive V5 brings the key position and the lookup indexes; then the schema fits the records.
    EXPECT_EQ(MigrationRunner(db()).migrate(5).applied, (std::vector<int>{5}));
    EXPECT_EQ(shape().tables.size(), 24u);
    EXPECT_NO_THROW(SchemaValidator::validate(db()));
    // V6 adds the producer lookup index and nothing else.
    EXPECT_EQ(MigrationRunner(db()).migrate(6).applied, (std::vector<int>{6}));
    auto withProducerIndex = shape();
    EXPECT_EQ(withProducerIndex.tables.size(), 24u);
    EXPECT_TRUE(withProducerIndex.indexes.contains("idx_mainblock_producer"));
    // V7 changes how SQLite stores the keys, nothing of the shape.
    EXPECT_EQ(MigrationRunner(db()).migrate().applied, (std::vector<int>{7}));
    // V7 is held against the shape taken after V6 instead of fixed numbers, so an index or foreign
    // key lost while SQLite's tables are rebuilt shows up here.
    const auto rebuilt = shape();
    EXPECT_EQ(rebuilt.tables, withProducerIndex.tables);
    EXPECT_EQ(rebuilt.indexes, withProducerIndex.indexes);
    EXPECT_EQ(rebuilt.foreignKeys, withProducerIndex.foreignKeys);
    EXPECT_NO_THROW(SchemaValidator::validate(db()));

    // After reopening, the runner can know what was applied only from the history stored in the
    // database: nothing is left to run and the version is still 7.
    reopen();
    auto second = MigrationRunner(db()).migrate();
    EXPECT_FALSE(second.baselineAdopted);
    EXPECT_TRUE(second.applied.empty());
    EXPECT_EQ(MigrationRunner(db()).currentVersion(), 7);
}

// A schema that exists without a history table is taken to be at version 1: V1 is recorded but not
// run, so applied starts at 2. The flag tells this case from an empty database, where V1 is among
// the applied scripts.
TEST_P(MigrationTest, SchemaWithoutHistoryIsAdoptedAtVersionOne) {
    const auto scripts = MigrationRunner(db()).scripts();
    ASSERT_EQ(scripts.front().version, 1);
    // Runs V1's statements past the runner, which gives its tables but no history. The script is
    // split first so that one statement goes to the session at a time.
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        for (const auto& st : MigrationRunner::splitStatements(scripts.front().sql)) s << st;
    });
    auto result = MigrationRunner(db()).migrate();
    EXPECT_TRUE(result.baselineAdopted);
    EXPECT_EQ(result.applied, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    EXPECT_NO_THROW(SchemaValidator::validate(db()));
}

// V3 needs unique genesis hashes and so has to settle duplicates already stored. Of rows 10 and
// 11, both with hash 'g1', the lower id stays with its two promoters, while row 11 goes together
// with its own two.
TEST_P(MigrationTest, V3KeepsOldestGenesisRowOfAHashAndEmptiesStaging) {
    migrate(2);
    exec(
        "insert into genesis_block (b_timestamp, epoch_index, active_anchor_count, height, id, hash) values (1, 1, 1, "
        "1, 10, 'g1')");
    exec(
        "insert into genesis_block (b_timestamp, epoch_index, active_anchor_count, height, id, hash) values (1, 1, 1, "
        "1, 11, 'g1')");
    // Two promoters for each genesis row, 'a' stored before 'b'. That order is what V5 must later
    // turn into key positions.
    for (const char* row : {"(10, 'a')", "(10, 'b')", "(11, 'a')", "(11, 'b')"}) {
        exec(std::string("insert into genesis_promoter (genesis_id, public_key) values ") + row);
    }
    exec("insert into temp_block (height, id, block) values (5, 1, '00')");
    auto result = MigrationRunner(db()).migrate();
    EXPECT_EQ(result.applied, (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(count("select count(*) from genesis_block"), 1);
    EXPECT_EQ(count("select min(id) from genesis_block"), 10);
    EXPECT_EQ(count("select count(*) from genesis_promoter where genesis_id = 10"), 2);
    EXPECT_EQ(count("select count(*) from genesis_promoter where genesis_id = 11"), 0);
    EXPECT_EQ(count("select count(*) from temp_block"), 0);
    // Pre-V5 rows got their positions in insertion order.
    auto keys = db().inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
        std::vector<std::string> out;
        soci::rowset<std::string> rows =
            s.prepare << "select public_key from genesis_promoter where genesis_id = 10 order by key_position";
        for (const auto& k : rows) out.push_back(k);
        return out;
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));

    // Heights are unique in staging from now on.
    exec("insert into temp_block (height, id, block) values (5, 2, '00')");
    // Id and content differ from the row just stored, so the shared height 5 is all that can be
    // refused. The failed insert leaves the count at 1.
    EXPECT_ANY_THROW(exec("insert into temp_block (height, id, block) values (5, 3, '11')"));
    EXPECT_EQ(count("select count(*) from temp_block"), 1);
}

// Unlike duplicate genesis hashes, two main blocks of one height are not settled by the script: it
// fails and the start stops with both rows kept. The ids and hashes differ, so the height 7 is the
// only clash.
TEST_P(MigrationTest, DuplicateMainBlockHeightStopsV3AndKeepsEarlierVersions) {
    migrate(2);
    exec("insert into main_block (b_timestamp, height, id, hash) values (1, 7, 1, 'a')");
    exec("insert into main_block (b_timestamp, height, id, hash) values (1, 7, 2, 'b')");
    // A marker for the rollback: V3 deletes this row before it reaches the failing index, so
    // finding it afterwards shows that the deletion was undone.
    exec("insert into temp_block (height, id, block) values (5, 1, '00')");
    try {
        MigrationRunner(db()).migrate();
        FAIL() << "V3 must fail";
    } catch (const DatabaseException& e) {
        EXPECT_NE(std::string(e.what()).find("V3__block_uniqueness.sql"), std::string::npos) << e.what();
    }
    EXPECT_EQ(MigrationRunner(db()).currentVersion(), 2);
    EXPECT_EQ(count("select count(*) from main_block"), 2);  // the failed script left nothing behind
    // V3 had emptied staging and built the genesis indexes before its main-block index failed: all undone.
    EXPECT_EQ(count("select count(*) from temp_block"), 1);
    // Both engines undo schema changes with their transaction, so the index built earlier in the
    // same script has to be gone along with the data changes.
    EXPECT_FALSE(shape().indexes.contains("uq_genesis_hash"));
    reopen();
    // The failure is not recorded as an applied version and the two blocks are still there, so V3
    // is tried again and fails again.
    EXPECT_THROW(MigrationRunner(db()).migrate(), DatabaseException);  // the next start stops again
}

// Tables and views share one set of names in both engines, so the view blocks V4's create table.
// The scripts before it must stand, even on PostgreSQL, where a first start runs the scripts at
// once and not in a transaction each.
TEST_P(MigrationTest, FailingScriptOfAFirstStartKeepsTheScriptsBeforeIt) {
    // Not a table, so the schema counts as empty; V4's table cannot take the name.
    exec("create view faucet_drip as select 1 as id");
    try {
        MigrationRunner(db()).migrate();
        FAIL() << "V4 must fail";
    } catch (const DatabaseException& e) {
        EXPECT_NE(std::string(e.what()).find("V4__faucet.sql"), std::string::npos) << e.what();
    }
    EXPECT_EQ(MigrationRunner(db()).currentVersion(), 3);
    // One history row per script that stands, V1 to V3. V4 must leave none, or the next start
    // would skip it.
    EXPECT_EQ(count("select count(*) from velmora_schema_history"), 3);
    const auto s = shape();
    EXPECT_TRUE(s.tables.contains("token_state"));          // V2
    EXPECT_TRUE(s.indexes.contains("uq_genesis_hash"));     // V3
    EXPECT_FALSE(s.sequences.contains("faucet_drip_seq"));  // V4's first statement was undone

    exec("drop view faucet_drip");
    // With the name free again, the run resumes at V4 and does not repeat V1 to V3.
    EXPECT_EQ(MigrationRunner(db()).migrate().applied, (std::vector<int>{4, 5, 6, 7}));
    EXPECT_NO_THROW(SchemaValidator::validate(db()));
}

// PostgreSQL has two ways to version 7: all scripts at once on an empty schema, or one by one when
// a history exists. Both must give the same catalog, or a database would differ by the way it was
// built.
TEST_P(MigrationTest, FirstStartInOneTransactionBuildsWhatScriptByScriptBuilds) {
    if (db().dialect() != Dialect::POSTGRESQL) GTEST_SKIP() << "only PostgreSQL runs a first start at once";
    // Every column, index, constraint and sequence as the catalog describes it, and the history.
    auto describe = [&] {
        return db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
            std::vector<std::string> out;
            auto add = [&](const std::string& sql) {
                soci::rowset<std::string> rows = s.prepare << sql;
                for (const auto& r : rows) out.push_back(r);
            };
            add("select concat_ws(' ', table_name, ordinal_position, column_name, data_type, character_maximum_length,"
                " numeric_precision, numeric_scale, is_nullable, column_default) from information_schema.columns"
                " where table_schema = current_schema() order by table_name, ordinal_position");
            add("select indexdef from pg_indexes where schemaname = current_schema() order by indexname");
            add("select concat_ws(' ', conrelid::regclass::text, conname, pg_get_constraintdef(oid)) from pg_constraint"
                " where connamespace = current_schema()::regnamespace order by conrelid::regclass::text, conname");
            add("select concat_ws(' ', sequence_name, data_type, start_value, minimum_value, maximum_value, increment,"
                " cycle_option) from information_schema.sequences where sequence_schema = current_schema()"
                " order by sequence_name");
            add("select concat_ws(' ', version, description, script) from velmora_schema_history order by version");
            return out;
        });
    };
    // Drops the history along with the tables, so the next migrate() meets an empty schema and
    // starts from V1 again.
    auto emptySchema = [&] { exec("drop schema public cascade; create schema public"); };

    EXPECT_EQ(MigrationRunner(db()).migrate().applied, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    const auto atOnce = describe();
    emptySchema();
    // Only V1 comes with the history; V2 to V7 go a transaction each.
    EXPECT_EQ(MigrationRunner(db()).migrate(1).applied, (std::vector<int>{1}));
    EXPECT_EQ(MigrationRunner(db()).migrate().applied, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(describe(), atOnce);
    // Two empty descriptions would be equal too; the lower bound shows that the catalog queries
    // found something.
    EXPECT_GT(atOnce.size(), 200u);
}

// The insert names neither flag. A null would not match '= false', so a count of 1 means that
// false itself was stored for both.
TEST_P(MigrationTest, PromoterFlagsDefaultToFalse) {
    migrate();
    exec("insert into promoter_state (create_date, id, address, hash, wallet_address) values (1, 1, 'k', 'h', 'w')");
    EXPECT_EQ(count("select count(*) from promoter_state where banned = false and exited = false"), 1);
}

// The validator gathers all the problems before it throws, joined by '; '. The whole message is
// compared, so a missing problem, an extra one or a different order fails the test.
TEST_P(MigrationTest, SchemaMismatchIsReported) {
    migrate();
    EXPECT_NO_THROW(SchemaValidator::validate(db()));
    // Each change comes on top of the ones before; every problem is named, in the records' table order.
    struct Case {
        const char* change;
        std::string problems;
    };
    const std::string signature = "missing column main_block.signature";  // other tables have a signature
    const std::vector<Case> cases = {
        {"alter table main_block drop column signature", signature},
        {"alter table seed_word drop column word", signature + "; missing column seed_word.word"},
        {"drop table faucet_drip", signature + "; missing column seed_word.word; missing table faucet_drip"},
    };
    for (const auto& c : cases) {
        exec(c.change);
        try {
            SchemaValidator::validate(db());
            // FAIL() returns from the test, so the later cases do not run once a mismatch has gone
            // unreported.
            FAIL() << c.change << ": a mismatch must stop the start";
        } catch (const DatabaseException& e) {
            EXPECT_EQ(std::string(e.what()), "database schema does not match the records: " + c.problems) << c.change;
        }
    }
}

// information_schema gives an array's type as ARRAY, an enum's as USER-DEFINED, and a domain's as
// the type it is based on. The cases fix how the validator judges a column by those names, and
// which sequences and views it accepts.
TEST_P(MigrationTest, PostgresqlTypesAndSequencesAreJudgedAsTheInformationSchemaShowsThem) {
    if (db().dialect() != Dialect::POSTGRESQL) GTEST_SKIP() << "PostgreSQL catalog only";
    migrate();
    // Each change comes on top of the ones before.
    struct Case {
        const char* change;
        std::string problems;  // empty: the schema still fits
    };
    // The expected messages are put together from these parts in the order the validator reports
    // them: the columns of seed_word with ind first, then id, then word, and sequences after the
    // columns.
    const std::string array = "column seed_word.ind has incompatible type ARRAY";
    const std::string userDefined = "column seed_word.word has incompatible type USER-DEFINED";
    const std::string sequence = "missing sequence faucet_drip_seq";
    const std::vector<Case> cases = {
        // A domain counts as its base type.
        {"create domain word_id as bigint; alter table seed_word alter column id type word_id", ""},
        {"alter table seed_word alter column ind type integer[] using array[ind]", array},
        {"create type word_kind as enum ('w'); alter table seed_word alter column word type word_kind using 'w'",
         array + "; " + userDefined},
        // A column's identity sequence is not one of the schema's sequences.
        {"drop sequence faucet_drip_seq; alter table faucet_drip alter column id add generated always as identity"
         " (sequence name faucet_drip_seq)",
         array + "; " + userDefined + "; " + sequence},
        // A view with a table's name and columns passes for that table.
        {"drop table faucet_drip; create view faucet_drip as select 1::bigint as id, 'a'::text as address,"
         " 'i'::text as ip, 't'::text as tx_hash, 2::bigint as created_at",
         array + "; " + userDefined + "; " + sequence},
        // A domain over an enum or an array shows as what it is based on.
        {"create domain kind_of_word as word_kind; alter table seed_word alter column word type kind_of_word",
         array + "; " + userDefined + "; " + sequence},
        {"create domain id_list as bigint[]; alter table seed_word alter column id type id_list using array[id]",
         array + "; column seed_word.id has incompatible type ARRAY; " + userDefined + "; " + sequence},
    };
    for (const auto& c : cases) {
        exec(c.change);
        try {
            SchemaValidator::validate(db());
            // Reached when the validator accepts the schema, which is right only for a case with
            // no problems. If it throws for such a case, the comparison below fails instead, so
            // one loop covers both outcomes.
            EXPECT_EQ(c.problems, "") << c.change;
        } catch (const DatabaseException& e) {
            EXPECT_EQ(std::string(e.what()), "database schema does not match the records: " + c.problems) << c.change;
        }
    }
}

TEST_P(MigrationTest, V6KeepsTheBlocksAndServesAProducersHighestBlockFromItsIndex) {
    migrate(5);
    // 3000 blocks of 1000 producers, stored before the index existed.
    exec(
        "insert into main_block (b_timestamp, height, id, hash, public_key) with recursive n(i) as (select 1 union "
        "all select i + 1 from n where i < 3000) select 1000 + i, i, i, 'h' || i, 'k' || (i % 1000) from n");
    EXPECT_EQ(MigrationRunner(db()).migrate(6).applied, (std::vector<int>{6}));
    EXPECT_EQ(count("select count(*) from main_block"), 3000);
    // Block i belongs to producer 'k' followed by i % 1000, so 'k7' has the heights 7, 1007 and
    // 2007. Ids equal heights, which is why the lookup below must return 2007 too.
    EXPECT_EQ(count("select max(height) from main_block where public_key = 'k7'"), 2007);
    // Gives the planner statistics on the new rows. Without them its choice of index would rest on
    // default estimates.
    exec("analyze main_block");

    // The producer lookup of the validator listings, as the block store asks it.
    const std::string lookup = "select b.id from main_block b where b.public_key = 'k7' order by b.height desc limit 1";
    const std::string plan = db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        std::string out;
        const bool sqlite = db().dialect() == Dialect::SQLITE;
        // SQLite's plan rows carry their text in the fourth column, PostgreSQL's in their only
        // one, hence index 3 or 0 below.
        soci::rowset<soci::row> rows = s.prepare << (sqlite ? "explain query plan " : "explain ") + lookup;
        for (const auto& row : rows) out += row.get<std::string>(sqlite ? 3 : 0) + "\n";
        return out;
    });
    // Naming the index is not enough: the plan must also take the height order from it. SQLite
    // reports a sort as TEMP B-TREE and PostgreSQL as Sort; with neither, the first index entry
    // read is the answer.
    EXPECT_NE(plan.find("idx_mainblock_producer"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;  // no sort step
    EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
    EXPECT_EQ(count("select id from main_block b where b.public_key = 'k7' order by b.height desc limit 1"), 2007);
}

// Two rows in every table, stored before V7: every value stays, and on SQLite each id key is the row id after it
// (no separate index of the key), with every constraint still in force.
TEST_P(MigrationTest, V7KeepsEveryRowAndMakesTheIdKeysRowIds) {
    migrate(6);
    const bool sqlite = db().dialect() == Dialect::SQLITE;
    struct Column {
        std::string name;
        bool number = false;
    };
    std::map<std::string, std::vector<Column>> tables;
    db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        // The columns come from the catalog, not from a fixed list, so the rows cover each table
        // and column that the scripts up to V6 create.
        soci::rowset<soci::row> rows =
            s.prepare << (sqlite ? "select m.name, p.name, p.type from sqlite_master m join pragma_table_info(m.name) p"
                                   " where m.type = 'table' and m.name not in ('velmora_sequence',"
                                   " 'velmora_schema_history') order by m.name, p.cid"
                                 : "select table_name, column_name, data_type from information_schema.columns"
                                   " where table_schema = current_schema() and table_name <> 'velmora_schema_history'"
                                   " order by table_name, ordinal_position");
        for (const auto& r : rows) {
            const std::string type = r.get<std::string>(2);
            // Sorts the declared types into numbers and texts. Both spellings of int are needed
            // since SQLite returns a type as the script wrote it. Booleans count as numbers here
            // and get their own literals below.
            const bool number = type.find("int") != std::string::npos || type.find("INT") != std::string::npos ||
                                type.find("bool") != std::string::npos || type.find("numeric") != std::string::npos;
            tables[r.get<std::string>(0)].push_back({r.get<std::string>(1), number});
        }
    });
    ASSERT_EQ(tables.size(), 24u);
    std::map<std::string, std::string> failures;  // the last, of a table not filled
    // Row k holds k in every number column (its id, and the ids its foreign keys name) and distinct texts; a table
    // whose parent is not filled yet goes in a later round.
    const auto insertRows = [&](const std::string& table, const std::vector<Column>& columns) {
        try {
            db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
                for (int k = 1; k <= 2; ++k) {
                    std::string names, values;
                    for (const auto& c : columns) {
                        names += (names.empty() ? "" : ", ") + c.name;
                        // PostgreSQL does not take an integer for a boolean column, so the two
                        // flags are written as false in row 1 and true in row 2.
                        const std::string value = c.number ? (c.name == "banned" || c.name == "exited"
                                                                  ? std::string(k == 1 ? "false" : "true")
                                                                  : std::to_string(k))
                                                           : "'" + c.name + "-" + std::to_string(k) + "'";
                        values += (values.empty() ? "" : ", ") + value;
                    }
                    // The table name is quoted because one of the tables is called transaction, an
                    // SQL keyword.
                    s << "insert into \"" + table + "\" (" + names + ") values (" + values + ")";
                }
            });
            return true;
        } catch (const std::exception& e) {
            failures[table] = e.what();
            return false;
        }
    };
    std::set<std::string> filled;
    // The map goes through the tables by name, not by dependency, so a child can come before its
    // parent and be refused by its foreign key. Each round fills tables whose parents were filled
    // before; five rounds bound the retries.
    for (int round = 0; round < 5 && filled.size() < tables.size(); ++round) {
        for (const auto& [table, columns] : tables) {
            if (!filled.contains(table) && insertRows(table, columns)) filled.insert(table);
        }
    }
    // An early failure is expected for a child table and does not matter once a later round has
    // filled it. Only tables still empty are reported, with their last error.
    for (const auto& [table, failure] : failures) EXPECT_TRUE(filled.contains(table)) << table << ": " << failure;
    ASSERT_EQ(filled.size(), tables.size());
    // One line of text per row, with its cells joined by '|'. Nulls are written out as text,
    // because a single null would turn the whole joined line into null and hide the other cells.
    const auto contents = [&] {
        return db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
            std::vector<std::string> out;
            for (const auto& [table, columns] : tables) {
                std::string cells;
                for (const auto& c : columns) {
                    // SQLite's quote shows the storage class too: a number must not come back as text.
                    cells +=
                        std::string(cells.empty() ? "" : " || '|' || ") +
                        (sqlite ? "quote(" + c.name + ")" : "coalesce(cast(" + c.name + " as varchar(4000)), 'null')");
                }
                // Sorted by the line itself, since a rebuilt table may return its rows in another
                // order.
                soci::rowset<std::string> rows = s.prepare << "select " + cells + " from \"" + table + "\" order by 1";
                for (const auto& r : rows) out.push_back(table + ": " + r);
            }
            return out;
        });
    };
    const auto before = contents();
    const auto shapeBefore = shape();
    EXPECT_EQ(MigrationRunner(db()).migrate().applied, (std::vector<int>{7}));
    EXPECT_EQ(contents(), before);
    const auto shapeAfter = shape();
    EXPECT_EQ(shapeAfter.indexes, shapeBefore.indexes);
    EXPECT_EQ(shapeAfter.foreignKeys, shapeBefore.foreignKeys);
    EXPECT_NO_THROW(SchemaValidator::validate(db()));
    if (!sqlite) return;
    // An INTEGER PRIMARY KEY is the row id itself and has no index of its own, so each index of
    // origin 'pk' stands for a key that is still stored separately.
    EXPECT_EQ(count("select count(*) from sqlite_master m join pragma_index_list(m.name) i where m.type = 'table'"
                    " and i.origin = 'pk'"),
              1);  // velmora_sequence's, keyed by its name
    // The check gives a row for each reference without a parent, so 0 means that no child lost its
    // parent in the rebuild.
    EXPECT_EQ(count("select count(*) from pragma_foreign_key_check"), 0);
    EXPECT_EQ(count("select count(*) from pragma_integrity_check where integrity_check <> 'ok'"), 0);
    // The keys and foreign keys hold as before.
    EXPECT_THROW(exec("insert into main_block (b_timestamp, height, id) values (1, 3, 1)"), std::exception);
    // The tables hold the ids 1 and 2, so there is no parent for 9. The delete below is the other
    // direction: block 1 still has rows that refer to it.
    EXPECT_THROW(exec("insert into transfer_tx (amount, id) values (1, 9)"), std::exception);
    EXPECT_THROW(exec("delete from main_block where id = 1"), std::exception);
}

// Runs the TEST_P cases above for their parameter values; without an instantiation they would not
// run. The two tests below use plain TEST and take no parameter.
VELMORA_INSTANTIATE_DB_TEST(MigrationTest);

// Compares file names with the dialect's folder cut off, so version and description must match on
// both sides; the contents may differ.
TEST(MigrationScriptsTest, BothDialectsShipTheSameVersions) {
    auto names = [](const std::string& dialect) {
        std::vector<std::string> out;
        const std::string prefix = "db/migration/" + dialect + "/";
        for (const auto& r : Resources::list(prefix)) out.push_back(r.substr(prefix.size()));
        return out;
    };
    EXPECT_EQ(names("sqlite"), names("postgresql"));
    // Guards against two empty lists being equal. A new version changes this number, and with it
    // the lists of applied versions above.
    EXPECT_EQ(names("sqlite").size(), 7u);
}

TEST(MigrationScriptsTest, SplitterKeepsQuotedSemicolons) {
    // Of the six semicolons only two separate statements; the others stand in single quotes,
    // double quotes, a line comment and a block comment. That leaves three parts.
    auto parts = MigrationRunner::splitStatements("a 'x;y'; -- c;\n b \"q;\" ; /* ; */ c");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "a 'x;y'");
    // Looks for the quoted text only, so the test does not fix whether the comment before it stays
    // in the statement.
    EXPECT_NE(parts[1].find("\"q;\""), std::string::npos);
}

}  // namespace
}  // namespace velmora
