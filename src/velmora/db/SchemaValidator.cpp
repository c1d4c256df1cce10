/*
 * Compares a fixed list of expected tables, columns and sequences with what the connected database
 * reports, and describes each mismatch in a line of text. For PostgreSQL one catalog query fills
 * the lookups before the table loop; for SQLite each table is asked about in turn and the sequence
 * names are read after the loop. Every column found is then judged by its one-letter kind under
 * the rules of the dialect, and a non-empty list of problems can be turned into a single
 * exception. Tables, columns and sequences beyond the expected ones are not reported.
 */
#include "velmora/db/SchemaValidator.h"

#include <soci/soci.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"

namespace velmora {

namespace {

// Column kinds of the mapping: I integer, C coin amount, T token amount, S text, B boolean.
struct TableSpec {
    const char* table;
    // Split at whitespace, then at the first colon: "balance:C" gives the column balance of kind
    // C. Names must be in lower case, because the names SQLite reports are lowered before the
    // lookup.
    const char* columns;  // "name:K name:K ..."
};

// Problems are reported in this order. Only presence and type are compared, so a change of length,
// default, key or index in the schema needs no change here.
constexpr TableSpec kTables[] = {
    {"account_state", "balance:C id:I nonce:I address:S hash:S"},
    {"genesis_promoter", "genesis_id:I public_key:S key_position:I"},
    {"genesis_block",
     "b_timestamp:I epoch_index:I active_anchor_count:I height:I id:I hash:S previous_hash:S public_key:S signature:S"},
    {"main_block",
     "b_timestamp:I height:I id:I hash:S previous_hash:S public_key:S receipt_merkle_hash:S signature:S "
     "state_merkle_hash:S transaction_merkle_hash:S"},
    {"promoter_state", "banned:B exited:B create_date:I id:I address:S hash:S slashed_offenses:S wallet_address:S"},
    {"promoter_tx", "amount:C id:I promoter_key:S"},
    {"exit_promoter_tx", "id:I promoter_key:S"},
    {"receipt", "block_id:I id:I hash:S result:S transaction_hash:S"},
    {"reward_tx", "reward:C id:I recipient_address:S"},
    {"seed_word", "ind:I id:I word:S"},
    {"slashing_tx",
     "evidence_stage:I evidence_slot:I id:I evidence_hash_a:S evidence_hash_b:S evidence_sig_a:S evidence_sig_b:S "
     "offender_key:S"},
    {"temp_block", "height:I id:I block:S"},
    {"transaction", "fee:C block_id:I id:I nonce:I t_timestamp:I hash:S sender_address:S sender_key:S signature:S"},
    {"transfer_tx", "amount:C id:I data:S recipient_address:S"},
    {"unconfirmed_promoter_tx", "amount:C id:I promoter_key:S"},
    {"unconfirmed_exit_promoter_tx", "id:I promoter_key:S"},
    {"unconfirmed_slashing_tx",
     "evidence_stage:I evidence_slot:I id:I evidence_hash_a:S evidence_hash_b:S evidence_sig_a:S evidence_sig_b:S "
     "offender_key:S"},
    {"unconfirmed_transaction", "fee:C id:I nonce:I t_timestamp:I hash:S sender_address:S sender_key:S signature:S"},
    {"unconfirmed_transfer_tx", "amount:C id:I data:S recipient_address:S"},
    {"token_state", "cap:T decimals:I total_supply:T id:I address:S hash:S issuer:S symbol:S token_id:S token_name:S"},
    {"token_balance_state", "balance:T id:I address:S hash:S holder:S token_id:S"},
    {"token_tx", "cap:T decimals:I op:I token_amount:T id:I recipient:S symbol:S token_id:S token_name:S"},
    {"unconfirmed_token_tx", "cap:T decimals:I op:I token_amount:T id:I recipient:S symbol:S token_id:S token_name:S"},
    {"faucet_drip", "id:I address:S ip:S tx_hash:S created_at:I"},
};

// On PostgreSQL these must exist as sequences, on SQLite as names in the rows of velmora_sequence.
constexpr const char* kSequences[] = {"block_seq",      "receipt_seq", "seed_word_seq", "state_seq",
                                      "temp_block_seq", "trans_seq",   "un_tx_seq",     "faucet_drip_seq"};

// What information_schema.columns (data_type) and information_schema.sequences show of the current schema,
// read from the catalog directly: planning those views took most of the check. Rows are ('c', table, column,
// type) and ('s', sequence, NULL, NULL).
constexpr const char* kPostgresqlCatalog =
    "select 'c', c.relname::text, a.attname::text,"
    // A domain shows as its base type. The namespace and base type come as lookups rather than joins: planning
    // a seven-table join cost more than running it.
    " case when t.typtype = 'd' then"
    "  (select case when bt.typelem <> 0 and bt.typlen = -1 then 'ARRAY'"
    "  when bt.typnamespace = 'pg_catalog'::pg_catalog.regnamespace then pg_catalog.format_type(t.typbasetype, null)"
    "  else 'USER-DEFINED' end"
    "  from pg_catalog.pg_type bt where bt.oid = t.typbasetype)"
    " when t.typelem <> 0 and t.typlen = -1 then 'ARRAY'"
    " when t.typnamespace = 'pg_catalog'::pg_catalog.regnamespace then pg_catalog.format_type(a.atttypid, null)"
    " else 'USER-DEFINED' end"
    " from pg_catalog.pg_attribute a"
    " join pg_catalog.pg_class c on c.oid = a.attrelid"
    " join pg_catalog.pg_namespace nc on nc.oid = c.relnamespace"
    " join pg_catalog.pg_type t on t.oid = a.atttypid"
    " where nc.nspname = current_schema() and not pg_catalog.pg_is_other_temp_schema(nc.oid)"
    " and a.attnum > 0 and not a.attisdropped and c.relkind in ('r', 'v', 'f', 'p')"
    " and (pg_catalog.pg_has_role(c.relowner, 'USAGE')"
    "  or pg_catalog.has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))"
    " union all"
    " select 's', c.relname::text, null, null"
    " from pg_catalog.pg_class c"
    " join pg_catalog.pg_namespace nc on nc.oid = c.relnamespace"
    " join pg_catalog.pg_sequence q on q.seqrelid = c.oid"
    " where nc.nspname = current_schema() and not pg_catalog.pg_is_other_temp_schema(nc.oid) and c.relkind = 'S'"
    " and not exists (select 1 from pg_catalog.pg_depend d where d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass"
    "  and d.objid = c.oid and d.deptype = 'i')"
    " and (pg_catalog.pg_has_role(c.relowner, 'USAGE')"
    "  or pg_catalog.has_sequence_privilege(c.oid, 'SELECT, UPDATE, USAGE'))";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// PostgreSQL types are matched whole: the catalog query formats them without their modifier, so
// varchar(64) arrives as "character varying" and passes for S, while char(64) arrives as
// "character" and does not.
bool compatible(Dialect dialect, char kind, const std::string& type) {
    const std::string t = lower(type);
    auto has = [&](const char* part) { return t.find(part) != std::string::npos; };
    if (dialect == Dialect::POSTGRESQL) {
        switch (kind) {
            case 'I':
                return t == "bigint" || t == "integer" || t == "smallint";
            case 'C':
            case 'T':
                return t == "numeric";
            case 'S':
                return t == "character varying" || t == "text";
            case 'B':
                return t == "boolean";
        }
        // An unknown kind letter fits no type, so a slip in the table list shows up as an
        // incompatible column.
        return false;
    }
    switch (kind) {
        case 'I':
        case 'C':
            return has("int");
        case 'T':
            return has("text");
        case 'S':
            return has("char") || has("text");
        case 'B':
            // SQLite has no boolean storage class and keeps such values as integers, hence both
            // spellings.
            return has("bool") || has("int");
    }
    return false;
}

}  // namespace

// Goes on after a mismatch, so that one run lists them all. A failing query is not turned into a
// problem here.
std::vector<std::string> SchemaValidator::check(Database& db) {
    std::vector<std::string> problems;
    db.inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        // On PostgreSQL every table's columns and the sequences come in one query.
        std::map<std::string, std::map<std::string, std::string>> schemaColumns;  // table -> column -> type
        // Complete only after the table loop, since SQLite's names are added there; the check
        // against it therefore comes last.
        std::set<std::string> sequences;
        if (db.dialect() != Dialect::SQLITE) {
            soci::rowset<soci::row> rows = (s.prepare << kPostgresqlCatalog);
            for (const auto& r : rows) {
                // The row's kind must be tested first: sequence rows hold null in the last two
                // columns, and SOCI throws when a null is read as a plain string.
                if (r.get<std::string>(0) == "s") {
                    sequences.insert(r.get<std::string>(1));
                } else {
                    schemaColumns[r.get<std::string>(1)][r.get<std::string>(2)] = r.get<std::string>(3);
                }
            }
        }
        for (const auto& spec : kTables) {
            std::map<std::string, std::string> actual;  // column -> declared type
            const std::string table = spec.table;
            if (db.dialect() == Dialect::SQLITE) {
                // For a table that does not exist this yields no rows rather than an error, which
                // leaves `actual` empty.
                soci::rowset<soci::row> rows =
                    (s.prepare << "select name, type from pragma_table_info(:t)", soci::use(table));
                for (const auto& r : rows) actual[lower(r.get<std::string>(0))] = r.get<std::string>(1);
            } else if (auto found = schemaColumns.find(table); found != schemaColumns.end()) {
                actual = found->second;
            }
            if (actual.empty()) {
                problems.push_back("missing table " + table);
                // Skips the columns, so a missing table counts as one problem and not as one more
                // for each of its columns.
                continue;
            }
            std::istringstream cols(spec.columns);
            std::string item;
            while (cols >> item) {
                const auto colon = item.find(':');
                const std::string column = item.substr(0, colon);
                // Every item needs its colon: without one, npos + 1 wraps to 0 and the first
                // letter of the name would be taken as the kind.
                const char kind = item[colon + 1];
                auto it = actual.find(column);
                if (it == actual.end()) {
                    problems.push_back("missing column " + table + "." + column);
                } else if (!compatible(db.dialect(), kind, it->second)) {
                    problems.push_back("column " + table + "." + column + " has incompatible type " + it->second);
                }
            }
        }
        // SQLite has no sequence objects. The table of names is looked for first because selecting
        // from a missing one would fail; without it, each expected sequence is reported as
        // missing.
        if (db.dialect() == Dialect::SQLITE) {
            long long tables = 0;
            s << "select count(*) from sqlite_master where type = 'table' and name = 'velmora_sequence'",
                soci::into(tables);
            if (tables > 0) {
                soci::rowset<soci::row> rows = (s.prepare << "select name from velmora_sequence");
                for (const auto& r : rows) sequences.insert(r.get<std::string>(0));
            }
        }
        for (const char* seq : kSequences) {
            if (!sequences.contains(seq)) problems.push_back(std::string("missing sequence ") + seq);
        }
    });
    return problems;
}

// Joins the problems into one message, for example "...the records: missing table receipt; missing
// sequence state_seq".
void SchemaValidator::validate(Database& db) {
    const auto problems = check(db);
    if (problems.empty()) return;
    std::string message = "database schema does not match the records:";
    for (const auto& p : problems) message += " " + p + ";";
    // Removes the semicolon after the last problem; the early return guarantees that there is one.
    message.pop_back();
    throw DatabaseException(message);
}

}  // namespace velmora
