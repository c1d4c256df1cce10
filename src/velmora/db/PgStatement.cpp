/*
 * Runs statements on the libpq connection beneath a SOCI session and hands their rows back as SOCI
 * rows. `run` executes a statement directly when nothing has to travel with it; otherwise
 * `pipelined` sends the pending BEGIN, the deferred statements, a preparation, the statement and a
 * COMMIT together and reads the answers in the order sent. `flush` takes the same path without a
 * statement of its own. The transaction state lives in `Database`: its frame says what has to be
 * sent, and `Database::framed` is told how that ended. `discard` empties a deferred queue and
 * returns its kept statements to the session's cache.
 */
#include "velmora/db/PgStatement.h"

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <string_view>

#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/db/StorageException.h"

namespace velmora::pg {

namespace {

PGconn* connectionOf(soci::session& s) {
    // The driver's libraries export no type information to check the cast with; its name tells.
    if (s.get_backend() == nullptr || s.get_backend_name() != "postgresql") {
        throw DatabaseException("not a PostgreSQL session");
    }
    auto* backend = static_cast<soci::postgresql_session_backend*>(s.get_backend());
    if (backend->conn_ == nullptr) throw DatabaseException("not a PostgreSQL session");
    return backend->conn_;
}

struct ResultFree {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// A null result counts as failed, and so do an empty query and a command the server skipped in an
// aborted pipeline, since each has a status of its own.
bool succeeded(const PGresult* r) {
    const auto status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The server's message for a failed result, or the connection's when the result has none.
std::string serverMessage(PGconn* conn, const PGresult* r) {
    std::string message = r != nullptr ? PQresultErrorMessage(r) : "";
    // libpq ends its messages with a newline, which is trimmed below so that the text fits into an
    // exception's message.
    if (message.empty()) message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// `r` may be null, for instance when nothing could be sent. There is no SQLSTATE then, so the
// error is a DatabaseException carrying the connection's message.
[[noreturn]] void fail(PGconn* conn, const PGresult* r, const std::string& what) {
    // disk_full and io_error: the server's storage, not the statement, failed.
    const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && (std::string_view(state) == "53100" || std::string_view(state) == "58030")) {
        throw StorageException(what + ": " + serverMessage(conn, r));
    }
    throw DatabaseException(what + ": " + serverMessage(conn, r));
}

// The driver's types for the server's, so that a row reads as it would through the driver.
soci::data_type dataTypeOf(const PGresult* r, int column) {
    switch (PQftype(r, column)) {
        case 25:    // text
        case 1043:  // varchar
        case 2275:  // cstring
        case 18:    // char
        case 19:    // name
        case 1042:  // bpchar
        case 142:   // xml
        case 114:   // json
        case 17:    // bytea
        case 2950:  // uuid
            return soci::dt_string;
        case 700:   // float4
        case 701:   // float8
        case 1700:  // numeric
            return soci::dt_double;
        case 16:  // bool
        case 21:  // int2
        case 23:  // int4
        case 26:  // oid
            return soci::dt_integer;
        case 20:  // int8
            return soci::dt_long_long;
        default:
            // Other types sent as text are told apart by size: -1 marks a variable length, so
            // jsonb reads as a string, while a timestamp has a fixed 8 bytes and is refused.
            if (PQfformat(r, column) == 0 && PQfsize(r, column) == -1) return soci::dt_string;
            if (PQfformat(r, column) == 0 && PQfsize(r, column) == 1) return soci::dt_integer;
            throw DatabaseException(std::string("column ") + PQfname(r, column) +
                                    " has a type this node does not read");
    }
}

template <class T>
T parsed(const char* text, int length, const char* column) {
    T value{};
    const auto [end, error] = std::from_chars(text, text + length, value);
    // The whole text has to be the number: "12" passes, but "12.5" read as an int stops at the
    // point and throws, as does a value out of T's range.
    if (error != std::errc() || end != text + length) {
        throw DatabaseException(std::string("column ") + column + " holds no number: " + std::string(text, length));
    }
    return value;
}

// One row reused for every tuple of a result, as the driver does: its cells are rewritten in place.
class RowReader {
public:
    // Builds one value and one indicator per column and gives both to the row, which owns them
    // from then on. The cells keep plain pointers to them, so `at` can write new values without
    // allocating holders again. The result is borrowed and must outlive the reader.
    explicit RowReader(const PGresult* r) : result_(r) {
        const int columns = PQnfields(r);
        cells_.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            Cell cell;
            cell.type = dataTypeOf(r, c);
            // A boolean arrives as "t" or "f", which is no number, so `at` needs this flag to tell
            // it from the other integers.
            cell.boolean = PQftype(r, c) == 16;
            soci::column_properties properties;
            properties.set_name(PQfname(r, c));
            properties.set_data_type(cell.type);
            row_.add_properties(properties);
            auto indicator = std::make_unique<soci::indicator>(soci::i_ok);
            cell.indicator = indicator.get();
            switch (cell.type) {
                case soci::dt_string: {
                    auto value = std::make_unique<std::string>();
                    cell.value = value.get();
                    // The pointer was stored in the cell before this, since both unique_ptrs are
                    // empty after release().
                    row_.add_holder(value.release(), indicator.release());
                    break;
                }
                case soci::dt_long_long: {
                    auto value = std::make_unique<long long>(0);
                    cell.value = value.get();
                    row_.add_holder(value.release(), indicator.release());
                    break;
                }
                case soci::dt_double: {
                    auto value = std::make_unique<double>(0);
                    cell.value = value.get();
                    row_.add_holder(value.release(), indicator.release());
                    break;
                }
                default: {
                    auto value = std::make_unique<int>(0);
                    cell.value = value.get();
                    row_.add_holder(value.release(), indicator.release());
                    break;
                }
            }
            cells_.push_back(cell);
        }
    }

    // Returns the same row on each call, overwritten in place: a callback that wants to keep a
    // value has to copy it before the next tuple. Null cells also get an empty or zero value, so
    // nothing of the previous tuple shows through.
    const soci::row& at(int tuple) {
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int c = static_cast<int>(i);
            Cell& cell = cells_[i];
            const bool null = PQgetisnull(result_, tuple, c) != 0;
            *cell.indicator = null ? soci::i_null : soci::i_ok;
            // For a null libpq returns an empty string, not a null pointer, so the string case
            // needs no branch of its own.
            const char* text = PQgetvalue(result_, tuple, c);
            const int length = null ? 0 : PQgetlength(result_, tuple, c);
            const char* name = PQfname(result_, c);
            switch (cell.type) {
                case soci::dt_string:
                    static_cast<std::string*>(cell.value)->assign(text, static_cast<std::size_t>(length));
                    break;
                case soci::dt_long_long:
                    *static_cast<long long*>(cell.value) = null ? 0 : parsed<long long>(text, length, name);
                    break;
                case soci::dt_double:
                    *static_cast<double*>(cell.value) = null ? 0 : parsed<double>(text, length, name);
                    break;
                default:
                    *static_cast<int*>(cell.value) = null ? 0
                                                          : (cell.boolean ? (length > 0 && text[0] == 't' ? 1 : 0)
                                                                          : parsed<int>(text, length, name));
                    break;
            }
        }
        // Reading a row with >> advances a counter inside it. Without the reset the second tuple
        // would be read from beyond its last column.
        row_.reset_get_counter();
        return row_;
    }

private:
    struct Cell {
        soci::data_type type = soci::dt_string;
        bool boolean = false;
        void* value = nullptr;  // owned by the row
        soci::indicator* indicator = nullptr;
    };
    const PGresult* result_;
    soci::row row_;
    std::vector<Cell> cells_;
};

void eachRow(const PGresult* r, const std::function<void(const soci::row&)>& onRow) {
    const int tuples = PQntuples(r);
    // Returns before the reader is built, so a column of an unreadable type raises no error while
    // the result has no rows.
    if (tuples == 0) return;
    RowReader reader(r);
    for (int t = 0; t < tuples; ++t) onRow(reader.at(t));
}

// The count comes as text: "3" after an update of three rows, and empty after a command such as
// CREATE TABLE, which gives 0. For a select it is the number of rows returned.
long long changedRows(const PGresult* r) {
    const char* text = PQcmdTuples(const_cast<PGresult*>(r));
    if (text == nullptr || *text == '\0') return 0;
    long long n = 0;
    std::from_chars(text, text + std::char_traits<char>::length(text), n);
    return n;
}

// Collects the results of one command sent in a pipeline: its result, then the null that ends it.
Result nextResult(PGconn* conn) {
    Result first(PQgetResult(conn));
    // Each command's results end with a null, which has to be read too, or it would pass for the
    // next command's answer. If the first read is already null, reading on could take a result
    // that belongs to the next command.
    if (first) {
        while (PGresult* more = PQgetResult(conn)) PQclear(more);
    }
    return first;
}

}  // namespace

// The counter is shared by the whole process, so no two sessions get the same name either; the
// first is "vq_1". Relaxed order is enough because only the uniqueness of the number matters.
std::string newStatementName() {
    static std::atomic<std::uint64_t> next{0};
    return "vq_" + std::to_string(next.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Turns ":p1" into "$1", the form the server expects, and leaves quoted text alone: "a = :p1 and b
// = ':p2'" becomes "a = $1 and b = ':p2'".
std::string numberedPlaceholders(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote inside a literal flips this twice and so leaves it unchanged.
        if (c == '\'') quoted = !quoted;
        // A digit must follow the 'p', and the character before must not be a colon, so that a
        // cast such as "x::p1" is not taken for a parameter.
        if (!quoted && c == ':' && i + 2 < text.size() && text[i + 1] == 'p' && text[i + 2] >= '0' &&
            text[i + 2] <= '9' && (i == 0 || text[i - 1] != ':')) {
            out += '$';
            i += 1;  // skip the 'p'; the digits follow as they are
            continue;
        }
        out += c;
    }
    return out;
}

void execute(soci::session& s, const char* sql) {
    PGconn* conn = connectionOf(s);
    Result r(PQexec(conn, sql));
    // The statement's own text opens the error message, so the SQL passed here shows up wherever
    // that error is logged.
    if (!r || !succeeded(r.get())) fail(conn, r.get(), sql);
}

void deallocate(soci::session& s, const std::string& name) noexcept {
    try {
        PGconn* conn = connectionOf(s);
        // PQexec is not allowed in pipeline mode, and a lost connection has taken its prepared
        // statements with it.
        if (PQstatus(conn) != CONNECTION_OK || PQpipelineStatus(conn) != PQ_PIPELINE_OFF) return;
        // The outcome is ignored: a refused DEALLOCATE, as in a failed transaction, is not
        // reported.
        Result r(PQexec(conn, ("DEALLOCATE " + name).c_str()));
    } catch (...) {
    }
}

namespace {

// Puts the held statements back into the session's cache once the pipeline is left (a statement the cache
// drops is deallocated, which needs the connection out of pipeline mode).
struct GiveBack {
    soci::session& s;
    DeferredQueue& queue;
    ~GiveBack() { discard(s, queue); }
};

bool sendWaiting(PGconn* conn, const Deferred& d, std::vector<const char*>& params) {
    // `params` is scratch space shared by successive calls. libpq has copied the values into its
    // own buffer when the send returns, so the next statement may overwrite the pointers.
    params.clear();
    for (std::size_t i = 0; i < d.values.size(); ++i) params.push_back(d.nulls[i] ? nullptr : d.values[i].c_str());
    const int count = static_cast<int>(params.size());
    const char* const* p = params.empty() ? nullptr : params.data();
    // A statement without a name travels with its text; one with a name must already be prepared
    // on this connection.
    return d.name.empty() ? PQsendQueryParams(conn, d.text.c_str(), count, nullptr, p, nullptr, nullptr, 0) != 0
                          : PQsendQueryPrepared(conn, d.name.c_str(), count, p, nullptr, nullptr, 0) != 0;
}

// The waiting statements' results in order: their callbacks run for those that succeeded up to the first
// failure, whose message is kept (the server skips the rest).
void collectDeferred(PGconn* conn, DeferredQueue& ahead, std::string& failure) {
    for (auto& d : ahead) {
        Result r = nextResult(conn);
        // Reads on after a failure without running callbacks: each statement sent has an answer,
        // and one left unread would be taken for the answer of a later command.
        if (!failure.empty()) continue;
        if (!r || !succeeded(r.get())) {
            failure = "statement failed: " + serverMessage(conn, r.get());
            continue;
        }
        try {
            // The rows come before `onDone`. If either callback throws, its message is kept like a
            // server failure and the remaining callbacks are not run.
            if (d.onRow) eachRow(r.get(), d.onRow);
            if (d.onDone) d.onDone();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "a waiting statement's result could not be read";
        }
    }
}

// One round trip: the pending BEGIN, the waiting statements, the preparation, the statement (when given) and the
// COMMIT, each answered in turn; after a failure the server skips the rest up to the sync.
long long pipelined(soci::session& s, PGconn* conn, const Database::Frame& frame, const Statement* statement,
                    const std::function<void(const soci::row&)>& onRow, bool& prepared,
                    const std::function<void()>& meanwhile = {}) {
    DeferredQueue ahead;
    // The queue is emptied into a local one, so these statements are not sent a second time if
    // this call fails.
    if (frame.deferred != nullptr) ahead.swap(*frame.deferred);
    // Declared outside the block below so that its destructor runs after `Leave` has ended
    // pipeline mode, also when an exception passes through.
    GiveBack giveBack{s, ahead};
    const bool named = statement != nullptr && statement->name != nullptr;
    const bool prepare = named && statement->prepare;
    Result outcome;
    Result begun;
    Result preparation;
    Result committed;
    std::string aheadFailure;
    std::exception_ptr meanwhileError;
    {
        if (PQenterPipelineMode(conn) != 1) fail(conn, nullptr, "cannot start a pipeline");
        struct Leave {
            PGconn* conn;
            ~Leave() {
                // libpq leaves pipeline mode only once the results have been read, which is why
                // the code below collects each answer before it throws for a failed one.
                if (PQpipelineStatus(conn) != PQ_PIPELINE_OFF) PQexitPipelineMode(conn);
            }
        } leave{conn};
        std::vector<const char*> params;
        // Stays false after the first failed send, so the short circuit keeps later commands from
        // being queued behind a gap.
        bool sent = true;
        if (frame.begin != nullptr)
            sent = sent && PQsendQueryParams(conn, frame.begin, 0, nullptr, nullptr, nullptr, nullptr, 0);
        for (const auto& d : ahead) sent = sent && sendWaiting(conn, d, params);
        if (statement != nullptr) {
            const int count = static_cast<int>(statement->values.size());
            const char* const* values = statement->values.empty() ? nullptr : statement->values.data();
            if (prepare)
                sent = sent && PQsendPrepare(conn, statement->name->c_str(), statement->text->c_str(), count, nullptr);
            sent =
                sent && (named ? PQsendQueryPrepared(conn, statement->name->c_str(), count, values, nullptr, nullptr, 0)
                               : PQsendQueryParams(conn, statement->text->c_str(), count, nullptr, values, nullptr,
                                                   nullptr, 0));
        }
        if (frame.commit) sent = sent && PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
        // Marks where the server resumes after an error; up to this point it skips whatever
        // follows a failed command.
        sent = sent && PQpipelineSync(conn);
        // Out of the client's buffer before the caller's own work (blocking: all of it).
        if (meanwhile) sent = sent && PQflush(conn) == 0;
        if (!sent) {
            // The frame is reported as not committed before the throw, so that `Database` does not
            // count on a COMMIT that may not have left.
            Database::framed(s, false);
            fail(conn, nullptr, "cannot send a statement");
        }
        if (meanwhile) {
            try {
                meanwhile();
            } catch (...) {
                // Held back rather than passed on, because the answers of the commands already
                // sent still have to be read.
                meanwhileError = std::current_exception();
            }
        }
        // From here on the reads mirror the sends one for one. A command added above needs its
        // read at the same place here.
        if (frame.begin != nullptr) begun = nextResult(conn);
        collectDeferred(conn, ahead, aheadFailure);
        if (prepare) preparation = nextResult(conn);
        if (statement != nullptr) outcome = nextResult(conn);
        if (frame.commit) committed = nextResult(conn);
        // The sync answers with a result of its own, after those of the commands. Anything else
        // here means that the exchange did not run to its end.
        Result sync(PQgetResult(conn));
        const bool synced = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
        const bool commitOk = committed && succeeded(committed.get());
        // Told before any of the checks below can throw, so that the session's transaction state
        // is up to date even when this call fails.
        Database::framed(s, commitOk);
        // Set before the statement's own outcome is checked: a prepared statement outlives a
        // failure or rollback, so the caller can learn that the name exists even when this call
        // throws.
        prepared = preparation && succeeded(preparation.get());
        if (!synced) fail(conn, sync.get(), "the statement's pipeline broke off");
    }
    // Checked in the order sent, so the error thrown is the first failure and not one of the
    // skipped commands after it. An exception from `meanwhile` comes last and gives way to any of
    // the server's.
    if (begun && !succeeded(begun.get())) fail(conn, begun.get(), frame.begin);
    if (!aheadFailure.empty()) throw DatabaseException(aheadFailure);
    if (preparation && !prepared) fail(conn, preparation.get(), "cannot prepare a statement");
    if (statement != nullptr && (!outcome || !succeeded(outcome.get()))) fail(conn, outcome.get(), "statement failed");
    if (frame.commit && !(committed && succeeded(committed.get()))) fail(conn, committed.get(), "COMMIT");
    if (meanwhileError) std::rethrow_exception(meanwhileError);
    if (statement == nullptr) return 0;
    // Runs after pipeline mode has ended and the frame's outcome has been reported, unlike the
    // deferred statements' callbacks, which run while answers are still arriving.
    if (onRow) eachRow(outcome.get(), onRow);
    return changedRows(outcome.get());
}

}  // namespace

long long run(soci::session& s, const Statement& statement, const std::function<void(const soci::row&)>& onRow,
              bool& prepared) {
    // Reset first, so that a throw before the preparation is answered leaves it false.
    prepared = false;
    PGconn* conn = connectionOf(s);
    const Database::Frame frame = Database::frameOf(s);
    const bool named = statement.name != nullptr;
    const bool waiting = frame.deferred != nullptr && !frame.deferred->empty();
    // The direct call is for a statement that travels alone: no transaction to open or commit, no
    // name to prepare first, nothing waiting. A named statement already prepared, run again inside
    // an open transaction, takes this way; one deferred statement in the queue sends it through
    // the pipeline, behind that statement.
    if (frame.begin == nullptr && !frame.commit && !(named && statement.prepare) && !waiting) {
        const std::vector<const char*>& values = statement.values;
        const int count = static_cast<int>(values.size());
        const char* const* params = values.empty() ? nullptr : values.data();
        Result outcome(named
                           ? PQexecPrepared(conn, statement.name->c_str(), count, params, nullptr, nullptr, 0)
                           : PQexecParams(conn, statement.text->c_str(), count, nullptr, params, nullptr, nullptr, 0));
        if (!outcome || !succeeded(outcome.get())) fail(conn, outcome.get(), "statement failed");
        if (onRow) eachRow(outcome.get(), onRow);
        return changedRows(outcome.get());
    }
    return pipelined(s, conn, frame, &statement, onRow, prepared);
}

// Sends what the frame holds back, with a COMMIT when asked. `meanwhile` runs after the sending
// and before the answers are read, so its work overlaps with the server's.
void flush(soci::session& s, bool commit, const std::function<void()>& meanwhile) {
    PGconn* conn = connectionOf(s);
    Database::Frame frame = Database::frameOf(s);
    // The caller's choice replaces the frame's own flag, in this copy only.
    frame.commit = commit;
    bool prepared = false;
    static const std::function<void(const soci::row&)> kNoRows;
    pipelined(s, conn, frame, nullptr, kNoRows, prepared, meanwhile);
}

// Drops the queued statements without running their callbacks. It is also called from a
// destructor, possibly while an exception is under way, so nothing may escape from it.
void discard(soci::session& s, DeferredQueue& queue) noexcept {
    if (queue.empty()) return;
    // Stays null when the session's cache cannot be had; the kept statements are then released
    // below instead of being put back.
    StatementCache* cache = nullptr;
    try {
        cache = StatementCache::of(s);
    } catch (...) {
    }
    for (auto& d : queue) {
        // An entry may hold no kept statement, and then there is nothing to give back.
        if (!d.kept) continue;
        try {
            if (cache != nullptr) cache->put(d.key, std::move(d.kept));
        } catch (...) {  // out of memory: the statement is simply not kept
        }
        d.kept.reset();
    }
    queue.clear();
}

}  // namespace velmora::pg
