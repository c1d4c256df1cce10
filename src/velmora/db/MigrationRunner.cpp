/*
 * Brings a schema from whatever version it holds to a target version. `migrate` loads the embedded
 * scripts, probes the database, and then takes one of two routes: `migrateAtOnce` for PostgreSQL
 * without a history, or `createHistory` and `apply` script by script. Both routes split the script
 * text with `splitStatements` and write a script's history row in the transaction that runs the
 * script, so the two stand or fall together. The recording methods write through
 * `Database::current()` and therefore have to be called inside `db_.inTransaction`.
 */
#include "velmora/db/MigrationRunner.h"

#include <soci/soci.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <set>

#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/Resources.h"

namespace velmora {

namespace {
std::shared_ptr<spdlog::logger> logger() { return Loggers::get("MigrationRunner"); }

// True for an empty string as well. The parameter is unsigned because std::isspace is undefined
// for the negative values a plain char can hold.
bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}
}  // namespace

MigrationRunner::MigrationRunner(Database& db) : db_(db) {}

// One pass with one character of lookahead. Quoted text is copied as it stands, comments are
// dropped, and statements come back without their semicolon, so a caller that joins them must add
// it again.
std::vector<std::string> MigrationRunner::splitStatements(const std::string& sql) {
    std::vector<std::string> out;
    std::string current;
    enum { CODE, SINGLE, DOUBLE, LINE_COMMENT, BLOCK_COMMENT } state = CODE;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // The '\0' after the last character makes the two-character tests fail there instead of
        // reading past the end.
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        switch (state) {
            case CODE:
                if (c == '-' && next == '-') {
                    state = LINE_COMMENT;
                    ++i;
                    continue;
                }
                if (c == '/' && next == '*') {
                    state = BLOCK_COMMENT;
                    ++i;
                    continue;
                }
                if (c == ';') {
                    // Empty statements are dropped: "a;;b" gives "a" and "b".
                    if (!blank(current)) out.push_back(current);
                    current.clear();
                    continue;
                }
                if (c == '\'') state = SINGLE;
                if (c == '"') state = DOUBLE;
                current.push_back(c);
                break;
            case SINGLE:
                current.push_back(c);
                if (c == '\'') state = CODE;  // a doubled quote re-enters SINGLE on the next character
                break;
            case DOUBLE:
                current.push_back(c);
                if (c == '"') state = CODE;
                break;
            case LINE_COMMENT:
                if (c == '\n') {
                    state = CODE;
                    // The newline stays so that the words on both sides of the comment do not run
                    // together.
                    current.push_back('\n');
                }
                break;
            case BLOCK_COMMENT:
                if (c == '*' && next == '/') {
                    state = CODE;
                    ++i;
                    current.push_back(' ');
                }
                break;
        }
    }
    // The last statement needs no semicolon. A script of nothing but comments leaves only
    // whitespace here and yields an empty list.
    if (!blank(current)) out.push_back(current);
    return out;
}

// Takes each name apart by position. In "V3__block_uniqueness.sql" `sep` is 2, so the version is
// the text from 1 up to 2, and the description starts at 4 and is 24 - 4 - 2 - 2 = 16 characters
// long. One bad name fails the whole call, before anything is run.
std::vector<MigrationRunner::Script> MigrationRunner::scripts() const {
    const std::string prefix = std::string("db/migration/") + dialectName(db_.dialect()) + "/";
    std::vector<Script> out;
    std::set<int> seen;
    for (const auto& resource : Resources::list(prefix)) {
        const std::string name = resource.substr(prefix.size());
        const auto sep = name.find("__");
        const bool sql = name.size() > 4 && name.compare(name.size() - 4, 4, ".sql") == 0;
        // `sep < 2` refuses a name without a digit before the separator, such as "V__x.sql", where
        // `sep` is 1.
        if (name.empty() || name[0] != 'V' || sep == std::string::npos || sep < 2 || !sql) {
            throw DatabaseException("malformed migration name " + name);
        }
        int version = 0;
        for (std::size_t i = 1; i < sep; ++i) {
            // The limit is tested before the next digit is added, so the value cannot pass 1000009
            // and does not overflow an int.
            if (!std::isdigit(static_cast<unsigned char>(name[i])) || version > 100000) {
                throw DatabaseException("malformed migration name " + name);
            }
            version = version * 10 + (name[i] - '0');
        }
        // Compares numbers, not names: "V3__a.sql" and "V03__b.sql" are both version 3 and are
        // refused.
        if (!seen.insert(version).second)
            throw DatabaseException("two migrations with version " + std::to_string(version));
        out.push_back(Script{version, name.substr(sep + 2, name.size() - 4 - sep - 2), name,
                             std::string(Resources::get(resource))});
    }
    // Sorted by number, since by name V10 would come before V2.
    std::sort(out.begin(), out.end(), [](const Script& a, const Script& b) { return a.version < b.version; });
    return out;
}

// The two counts differ on purpose in PostgreSQL: a view or foreign table with the history's name
// counts as history, while `anyTable` looks at ordinary and partitioned tables outside the
// temporary schema. Once the history table exists it counts as a table too, so `anyTable` means an
// unmanaged schema only while `history` is false.
MigrationRunner::Probe MigrationRunner::probe() {
    return db_.inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        long long history = 0, tables = 0;
        const std::string table = kHistoryTable;  // bound by reference: must outlive the statement
        if (db_.dialect() == Dialect::SQLITE) {
            // An underscore matches any character in LIKE, hence the escape: SQLite's own tables
            // such as sqlite_sequence are left out, but a user table named "sqliteXdata" is still
            // counted.
            s << "select (select count(*) from sqlite_master where type = 'table' and name = :n),"
                 " (select count(*) from sqlite_master where type = 'table'"
                 " and name not like 'sqlite\\_%' escape '\\')",
                soci::use(table), soci::into(history), soci::into(tables);
        } else {
            // What information_schema.tables shows of the current schema (the relations the user may use), read
            // from the catalog directly: planning the view costs more than the rest of a start's checks.
            s << "with visible as (select c.relname, c.relkind, n.oid as nsp from pg_catalog.pg_class c"
                 " join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
                 " where n.nspname = current_schema() and c.relkind in ('r', 'v', 'f', 'p')"
                 " and not pg_catalog.pg_is_other_temp_schema(n.oid)"
                 " and (pg_catalog.pg_has_role(c.relowner, 'USAGE')"
                 " or pg_catalog.has_table_privilege(c.oid,"
                 " 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')"
                 " or pg_catalog.has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES')))"
                 " select (select count(*) from visible where relname = :n),"
                 " (select count(*) from visible"
                 " where relkind in ('r', 'p') and nsp <> pg_catalog.pg_my_temp_schema())",
                soci::use(table), soci::into(history), soci::into(tables);
        }
        return Probe{history > 0, tables > 0};
    });
}

// There is no "if not exists": creating the table twice fails and takes its transaction back. The
// primary key likewise lets a version be recorded once. `installed_on` holds milliseconds since
// the epoch.
std::string MigrationRunner::historyTable() {
    return "create table " + std::string(kHistoryTable) +
           " (version integer not null, description varchar(255) not null, script varchar(255) not null,"
           " installed_on bigint not null, primary key (version))";
}

// With the table committed but its baseline missing, the next start would read version 0 and run
// V1 against tables that already exist.
void MigrationRunner::createHistory(bool adoptBaseline) {
    db_.inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        s << historyTable();
        if (adoptBaseline) record(1, "<< baseline >>", "");
    });
}

// Takes no session: the row goes to the current transaction's, and so is rolled back with the
// script it describes.
void MigrationRunner::record(int version, const std::string& description, const std::string& name) {
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Database::current() << "insert into " + std::string(kHistoryTable) +
                               " (version, description, script, installed_on) values (:v, :d, :s, :t)",
        soci::use(version), soci::use(description), soci::use(name), soci::use(now);
}

int MigrationRunner::recordedVersion() {
    return db_.inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        int version = 0;
        // max() over an empty table returns one row holding null, and SOCI throws on a null
        // fetched without an indicator. Such a history counts as version 0.
        soci::indicator ind = soci::i_ok;
        s << "select max(version) from " + std::string(kHistoryTable), soci::into(version, ind);
        return ind == soci::i_ok ? version : 0;
    });
}

// Probes first because selecting from a missing history table would fail.
int MigrationRunner::currentVersion() { return probe().history ? recordedVersion() : 0; }

void MigrationRunner::apply(const Script& script) {
    const auto statements = splitStatements(script.sql);
    db_.inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        if (db_.dialect() == Dialect::POSTGRESQL) {
            // One simple query for the whole script: a round trip per statement was most of a first start there.
            // It runs inside this transaction, so a failing statement still takes the whole script back.
            std::string all;
            for (const auto& statement : statements) all += statement + ";\n";
            if (!all.empty()) s << all;  // a script may hold only its comment
        } else {
            // SQLite compiles only the first statement of a text.
            for (const auto& statement : statements) s << statement;
        }
        // Comes last, so a script that fails leaves no row and is tried again on the next run.
        record(script.version, script.description, script.name);
    });
}

// Builds one insert with a group of four numbered parameters per script: two scripts give "(:v0,
// :d0, :s0, :t0), (:v1, :d1, :s1, :t1)".
void MigrationRunner::recordAll(const std::vector<const Script*>& applied) {
    // Without this the text would end after "values", which is not valid SQL.
    if (applied.empty()) return;
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string sql =
        "insert into " + std::string(kHistoryTable) + " (version, description, script, installed_on) values ";
    soci::statement st(Database::current());
    for (std::size_t i = 0; i < applied.size(); ++i) {
        const auto n = std::to_string(i);
        if (i > 0) sql += ", ";
        sql += "(:v" + n + ", :d" + n + ", :s" + n + ", :t" + n + ")";
        // SOCI keeps a reference to what is bound, so the scripts and `now` must live until the
        // statement has executed.
        st.exchange(soci::use(applied[i]->version));
        st.exchange(soci::use(applied[i]->description));
        st.exchange(soci::use(applied[i]->name));
        st.exchange(soci::use(now));
    }
    st.alloc();
    st.prepare(sql, soci::details::st_one_time_query);
    st.define_and_bind();
    // `true` asks for the data exchange, which passes the bound values along.
    st.execute(true);
}

std::optional<MigrationRunner::Result> MigrationRunner::migrateAtOnce(const std::vector<Script>& all, bool anyTable,
                                                                      int targetVersion) {
    // Points into `all`, which the caller must keep alive and unchanged during the call.
    std::vector<const Script*> pending;
    for (const auto& script : all) {
        // With tables present V1 counts as done: of versions 1 to 3, only 2 and 3 are pending.
        // This also keeps `recordAll` from repeating the version 1 row that the baseline writes.
        if (script.version > (anyTable ? 1 : 0) && script.version <= targetVersion) pending.push_back(&script);
    }
    try {
        db_.inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
            std::string text = historyTable() + ";\n";
            // In an empty schema every index is built on an empty table, where no build gets workers: spare
            // the planner its estimate for each of them. Only this transaction is affected.
            if (!anyTable) text += "set local max_parallel_maintenance_workers = 0;\n";
            for (const Script* script : pending) {
                for (const auto& statement : splitStatements(script->sql)) text += statement + ";\n";
            }
            // Has to run before the recording below, which needs the history table this text
            // creates.
            s << text;
            if (anyTable) record(1, "<< baseline >>", "");
            recordAll(pending);
        });
    } catch (const std::exception& e) {
        // Nothing of it stayed. Script by script finds and names the failing one and keeps those before it.
        logger()->debug("migrating in one transaction failed, going script by script: {}", e.what());
        return std::nullopt;
    }
    // Filled and logged after the transaction has returned, so no script is reported that was
    // rolled back.
    Result result;
    result.baselineAdopted = anyTable;
    if (anyTable) logger()->info("existing schema without history adopted at version 1");
    for (const Script* script : pending) {
        result.applied.push_back(script->version);
        logger()->info("applied migration {}", script->name);
    }
    return result;
}

MigrationRunner::Result MigrationRunner::migrate(int targetVersion) {
    const auto all = scripts();
    Probe found = probe();
    if (!found.history && db_.dialect() == Dialect::POSTGRESQL) {
        // A first start: the history and every script in one transaction, a round trip and a commit per script
        // fewer. SQLite keeps a transaction per script.
        if (auto done = migrateAtOnce(all, found.anyTable, targetVersion)) return *std::move(done);
        found = probe();  // a commit whose answer was lost may have kept it all
    }
    Result result;
    int from = 0;
    if (found.history) {
        from = recordedVersion();
    } else {
        createHistory(found.anyTable);
        if (found.anyTable) {
            result.baselineAdopted = true;
            // The adopted schema stands for V1, so the loop below starts at version 2.
            from = 1;
            logger()->info("existing schema without history adopted at version 1");
        }
    }
    for (const auto& script : all) {
        // Compares with the highest recorded version, not with the list of recorded ones. With 3
        // recorded and a target of 4, scripts 1 to 5 come down to 4 alone, and a script 2 added
        // later would be passed over.
        if (script.version <= from || script.version > targetVersion) continue;
        try {
            apply(script);
        } catch (const std::exception& e) {
            // Names the script that stopped the run. Those before it are already committed, so the
            // next run resumes at this one.
            throw DatabaseException("migration " + script.name + " failed: " + e.what());
        }
        result.applied.push_back(script.version);
        logger()->info("applied migration {}", script.name);
    }
    return result;
}

}  // namespace velmora
