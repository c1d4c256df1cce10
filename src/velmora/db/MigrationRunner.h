#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class Database;

// Brings the schema up to date with the numbered scripts embedded under db/migration/<dialect>/.
// Keeps its history in `velmora_schema_history`. A database that holds tables but no history is adopted
// as version 1 (its baseline) without running V1. Each script runs in its own transaction and is recorded
// when it succeeds; a failing script stops the run with a DatabaseException, the earlier ones stay applied.
// On PostgreSQL a database without history first gets the history and all its scripts in one transaction;
// only when that fails does it go script by script, to the same outcome as above.
class MigrationRunner {
public:
    static constexpr const char* kHistoryTable = "velmora_schema_history";

    struct Script {
        int version = 0;
        std::string description;  // "block_uniqueness"
        std::string name;         // "V3__block_uniqueness.sql"
        std::string sql;
    };

    struct Result {
        bool baselineAdopted = false;
        std::vector<int> applied;  // versions run now, in order
    };

    explicit MigrationRunner(Database& db);

    // Applies the pending scripts up to `targetVersion` (all of them by default).
    Result migrate(int targetVersion = kLatest);
    static constexpr int kLatest = 1'000'000;
    // The highest recorded version, 0 when there is no history.
    int currentVersion();

    // The scripts of the database's dialect, in version order. Throws on a malformed or repeated version.
    std::vector<Script> scripts() const;
    // Splits a script into statements at semicolons outside quotes and comments.
    static std::vector<std::string> splitStatements(const std::string& sql);

private:
    // What a start finds before migrating, read in one statement.
    struct Probe {
        bool history = false;   // the history table exists
        bool anyTable = false;  // the schema holds any table
    };
    Probe probe();
    // The history table's definition.
    static std::string historyTable();
    // Creates the history table and, for an adopted schema, records its baseline, in one transaction.
    void createHistory(bool adoptBaseline);
    int recordedVersion();
    void apply(const Script& script);
    void record(int version, const std::string& description, const std::string& name);
    // Records the scripts in one statement, in the current transaction.
    void recordAll(const std::vector<const Script*>& applied);
    // The history and the pending scripts in one transaction; nullopt (and nothing changed) when it fails.
    std::optional<Result> migrateAtOnce(const std::vector<Script>& all, bool anyTable, int targetVersion);

    Database& db_;
};

}  // namespace velmora
