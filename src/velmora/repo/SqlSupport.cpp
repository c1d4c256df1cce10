/*
 * Builds SQL text together with its typed parameters, runs it on SQLite or PostgreSQL, and
 * converts the columns read back. The append methods of Query grow text_ and values_ in step;
 * exec, each and eachLater then hand both to runPg on PostgreSQL and to run otherwise. Both paths
 * take a prepared statement from the session's StatementCache, use it and put it back, under a key
 * made of the text and the parameter types. The remaining helpers hide what differs between the
 * dialects: array literals, sequences, batch sizes and sort clauses.
 */
#include "velmora/repo/SqlSupport.h"

#include <soci/soci.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include "velmora/db/Database.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/db/PgStatement.h"
#include "velmora/db/StatementCache.h"
#include "velmora/exception/UnknownSortPropertyException.h"
#include "velmora/exception/ValidationException.h"

namespace velmora {

namespace {
// Digits after the point in a coin amount: at scale 8, 1.5 has the unscaled value 150000000.
constexpr int32_t kCoinScale = 8;
constexpr std::size_t kMaxTokenDigits = 39;

// ":p<n>" appended in place: a block's statements name thousands of parameters.
void appendPlaceholder(std::string& text, std::size_t n) {
    // A 64-bit number has at most 20 digits, so to_chars can't run out of room here.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, n);
    text += ":p";
    text.append(digits, written.ptr);
}
}  // namespace

Query& Query::add(Value v) {
    // Stored first, so that the new size is the parameter's number: the first value becomes :p1.
    values_.push_back(std::move(v));
    appendPlaceholder(text_, values_.size());
    return *this;
}

Query& Query::i64(int64_t v) {
    Value x;
    x.type = Value::LONG;
    x.l = v;
    return add(std::move(x));
}

// The expression goes into the text as it stands and adds no parameter, so it must be SQL written
// in the code, not a value from outside.
Query& Query::i64Or(int64_t v, const char* expression) { return expression ? sql(expression) : i64(v); }

Query& Query::i32(int32_t v) {
    Value x;
    x.type = Value::INT;
    x.i = v;
    return add(std::move(x));
}

Query& Query::str(const std::string& v) {
    Value x;
    x.type = Value::TEXT;
    x.s = v;
    return add(std::move(x));
}

// A null keeps the type TEXT, so the cache key, and with it the kept statement, is the same with
// and without a value.
Query& Query::optStr(const std::optional<std::string>& v) {
    Value x;
    x.type = Value::TEXT;
    if (v) x.s = *v;
    x.null = !v.has_value();
    return add(std::move(x));
}

// PostgreSQL gets the words true or false as text, other engines 1 or 0; rowread::boolean reads
// either form back.
Query& Query::boolean(bool v) {
    if (dialect_ == Dialect::POSTGRESQL) {
        Value x;
        x.type = Value::TEXT;
        x.s = v ? "true" : "false";
        return add(std::move(x));
    }
    return i32(v ? 1 : 0);
}

Query& Query::coin(const Decimal& v) {
    // Exactly 8 fractional digits: more would be rounded by one engine and not by the other.
    const Decimal scaled = v.setScale(kCoinScale, RoundingMode::UNNECESSARY);
    // SQLite gets the unscaled integer, so the largest amount that fits 64 bits is
    // 92233720368.54775807; a larger one throws instead of wrapping.
    if (dialect_ == Dialect::SQLITE) {
        const std::optional<int64_t> u = scaled.unscaledValue().toInt64();
        if (!u) throw DatabaseException("coin amount out of range: " + scaled.toPlainString());
        return i64(*u);
    }
    return str(scaled.toPlainString());
}

Query& Query::token(const BigInt& v) {
    std::string text = v.str();
    // The minus sign is not a digit: "-5" has length 2 but counts as 1.
    if (text.size() - (v < 0 ? 1 : 0) > kMaxTokenDigits) throw DatabaseException("token amount out of range");
    return str(text);
}

Query& Query::optToken(const std::optional<BigInt>& v) {
    if (!v) return optStr(std::nullopt);
    return token(*v);
}

std::size_t Query::inListSize(std::size_t values) const {
    // On SQLite a list is filled up to a power of two with its last value (a repeat changes no IN test), so
    // that lists of any length share a few statement texts that stay prepared.
    if (dialect_ != Dialect::SQLITE || values == 0) return values;
    // Five values give a list of 8, whose places 6 to 8 repeat the fifth.
    std::size_t size = 1;
    while (size < values) size *= 2;
    return size;
}

Query& Query::in(const std::vector<std::string>& values) {
    // A comparison with NULL is never true, so an empty list matches no row, and the SQL stays
    // valid where "()" would be a syntax error.
    if (values.empty()) return sql("(NULL)");
    sql("(");
    const std::size_t size = inListSize(values.size());
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) sql(", ");
        // Past the end of values the index stays on the last one, which fills the padded places.
        str(values[std::min(i, values.size() - 1)]);
    }
    return sql(")");
}

Query& Query::in(const std::vector<int64_t>& values) {
    if (values.empty()) return sql("(NULL)");
    sql("(");
    const std::size_t size = inListSize(values.size());
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) sql(", ");
        i64(values[std::min(i, values.size() - 1)]);
    }
    return sql(")");
}

// The whole list travels as one text parameter, so lists of every length share one statement text.
// arrayType goes into the text as it stands.
Query& Query::inUnnested(const std::string& arrayText, const char* arrayType) {
    return sql(" in (select unnest(cast(").str(arrayText).sql(" as ").sql(arrayType).sql(")))");
}

// Appends the operator as well as the list, so the caller writes only the column before it. On
// PostgreSQL an empty list becomes the array {}, which unnests to no rows and so matches nothing.
Query& Query::anyOf(const std::vector<std::string>& values) {
    if (dialect_ != Dialect::POSTGRESQL) return sql(" in ").in(values);
    if (values.size() == 1) return sql(" = ").str(values.front());
    return inUnnested(arrayLiteral(values), "varchar[]");
}

Query& Query::anyOf(const std::vector<int64_t>& values) {
    if (dialect_ != Dialect::POSTGRESQL) return sql(" in ").in(values);
    if (values.size() == 1) return sql(" = ").i64(values.front());
    return inUnnested(arrayLiteral(values), "bigint[]");
}

// Both numbers are bound as parameters, so every page of a query reuses the same statement text.
Query& Query::limitOffset(int64_t limit, int64_t offset) {
    sql(" limit ");
    i64(limit);
    sql(" offset ");
    return i64(offset);
}

// SOCI's use keeps references to the value and its indicator, not copies. So the indicators sit in
// a deque, whose push_back leaves earlier elements in place, and values_ must not change until the
// statement has run.
template <class Statement, class Indicators>
void Query::bindAll(Statement& st, Indicators& indicators) const {
    for (auto& v : values_) {
        indicators.push_back(v.null ? soci::i_null : soci::i_ok);
        auto& ind = indicators.back();
        switch (v.type) {
            case Value::LONG:
                st.exchange(soci::use(v.l, ind));
                break;
            case Value::INT:
                st.exchange(soci::use(v.i, ind));
                break;
            case Value::TEXT:
                st.exchange(soci::use(v.s, ind));
                break;
        }
    }
}

namespace {
// Statements with more parameters than this are batches whose shape varies with their size; they are not kept.
// SQLite's IN lists come in powers of two (see inListSize), so its longest chunk of 500 values stays kept too.
constexpr std::size_t kMaxCachedParameters = 64;
constexpr std::size_t kMaxCachedParametersSqlite = 520;
}  // namespace

// A kept statement with the storage its parameters and its row are bound to, in the order of the text.
struct Query::Prepared final : StatementCache::Entry {
    explicit Prepared(soci::session& s) : st(s) {}
    soci::statement st;
    // Deques for the same reason as in bindAll: st refers to the elements, so they must not move.
    std::deque<Value> values;
    std::deque<soci::indicator> indicators;
    soci::row row;
};

// The types belong in the key because a kept statement is bound to storage of fixed types: the
// same text with an INT where another call has a LONG needs its own entry. The first letter
// separates statements with a bound row from those without.
std::string Query::cacheKey(bool rows) const {
    std::string key;
    key.reserve(text_.size() + values_.size() + 2);
    key += rows ? 'r' : 'x';
    for (const auto& v : values_) key += static_cast<char>('0' + static_cast<int>(v.type));
    key += '|';
    key += text_;
    return key;
}

// Runs fn on a prepared statement that holds this query's values. With a cache, the statement is
// reused across calls and fn works on shared storage, so fn must finish with it before returning.
template <class F>
auto Query::run(soci::session& s, bool rows, F&& fn) const {
    StatementCache* cache = values_.size() <= kMaxCachedParametersSqlite ? StatementCache::of(s) : nullptr;
    // Too many parameters, or no cache for the session: the statement is prepared for this call
    // and dropped after it.
    if (cache == nullptr) {
        Prepared once(s);
        once.st.alloc();
        once.st.prepare(text_, soci::details::st_one_time_query);
        bindAll(once.st, once.indicators);
        if (rows) once.st.exchange(soci::into(once.row));
        once.st.define_and_bind();
        return fn(once);
    }
    const std::string key = cacheKey(rows);
    // Taking moves the entry out of the cache. A query with the same text started from a row
    // callback therefore can't get hold of the statement that is still being fetched.
    std::unique_ptr<StatementCache::Entry> taken = cache->take(key);
    if (!taken) {
        auto fresh = std::make_unique<Prepared>(s);
        fresh->st.alloc();
        fresh->st.prepare(text_, soci::details::st_repeatable_query);
        // Filled before anything is bound, and later only assigned to, because st refers to these
        // very elements.
        fresh->values.assign(values_.begin(), values_.end());
        for (auto& v : fresh->values) {
            // A placeholder: the real null flags are set below, on the first run as on each later
            // one.
            fresh->indicators.push_back(soci::i_ok);
            auto& ind = fresh->indicators.back();
            switch (v.type) {
                case Value::LONG:
                    fresh->st.exchange(soci::use(v.l, ind));
                    break;
                case Value::INT:
                    fresh->st.exchange(soci::use(v.i, ind));
                    break;
                case Value::TEXT:
                    fresh->st.exchange(soci::use(v.s, ind));
                    break;
            }
        }
        if (rows) fresh->st.exchange(soci::into(fresh->row));
        fresh->st.define_and_bind();
        taken = std::move(fresh);
    }
    // The cast holds because exec and each send PostgreSQL to runPg, so the entries stored by this
    // method are Prepared.
    auto* kept = static_cast<Prepared*>(taken.get());
    // Walked side by side: indexing a deque recomputes the block of every element.
    auto value = kept->values.begin();
    auto indicator = kept->indicators.begin();
    // The key fixes the number and types of the parameters, so both kept deques are exactly as
    // long as values_.
    for (const auto& v : values_) {
        *value = v;  // the text into the kept one's own storage, usually without allocating
        *indicator = v.null ? soci::i_null : soci::i_ok;
        ++value;
        ++indicator;
    }
    // A statement that failed or was abandoned midway is not given back: its state is unknown.
    struct GiveBack {
        StatementCache& cache;
        const std::string& key;
        std::unique_ptr<StatementCache::Entry>& entry;
        // Counted on entry, so that a query run while another exception is already unwinding is
        // judged only by its own failure.
        int unwinding = std::uncaught_exceptions();
        ~GiveBack() {
            if (std::uncaught_exceptions() > unwinding) return;
            try {
                cache.put(key, std::move(entry));
            } catch (...) {  // out of memory: the statement is simply not kept
            }
        }
    } giveBack{*cache, key, taken};
    // The result is computed before giveBack's destructor hands the statement over; key and taken
    // are declared earlier and so outlive it.
    return fn(*kept);
}

namespace {
// Whether none of the 8 bytes at p is a control character, a quote or a backslash: the usual tests for a
// byte below a value and for a zero byte, on a word at once (each says exactly whether any byte matches).
bool plainWord(const char* p) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    uint64_t x = 0;
    // Copied rather than cast, since p may point at any address, aligned or not.
    std::memcpy(&x, p, sizeof x);
    const uint64_t quote = x ^ (kOnes * '"');
    const uint64_t backslash = x ^ (kOnes * '\\');
    // A hit sets the high bit of its byte: 0x1f - 0x20 gives 0xff, and masking with ~0x1f leaves
    // 0xe0. The letter A (0x41) gives 0x21, high bit clear. The mask also drops bytes from 0x80
    // up, so UTF-8 text counts as plain. The xor turns a quote or a backslash into a zero byte,
    // which the same subtraction finds.
    const uint64_t special =
        ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    return (special & kHigh) == 0;
}

// Keeps run at the start of the text not yet copied and p at the byte under test. For a"b it
// writes the opening quote, then a, then the escaped quote, then b and the closing quote.
void appendJsonString(std::string& out, const std::string& value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // The runs between characters to escape go in whole: a block's rows are mostly such runs.
    const char* run = value.data();
    const char* const end = run + value.size();
    for (const char* p = run; p != end; ++p) {
        while (end - p >= 8 && plainWord(p)) p += 8;
        // The jumps of 8 can land exactly on the end, where *p must not be read.
        if (p == end) break;
        const auto u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && *p != '"' && *p != '\\') continue;
        out.append(run, p);
        if (u < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xf]};
            out.append(escaped, sizeof escaped);
        } else {
            out += '\\';
            out += *p;
        }
        run = p + 1;
    }
    out.append(run, end);
    out += '"';
}

std::string columnList(const std::vector<std::string>& columns) {
    std::string list;
    for (std::size_t c = 0; c < columns.size(); ++c) list += (c > 0 ? ", " : "") + columns[c];
    return list;
}
}  // namespace

std::string Query::insertHead(const std::string& table, const std::vector<std::string>& columns) {
    return "insert into " + table + " (" + columnList(columns) + ") values ";
}

// Inserts rows in batches on SQLite and as one JSON parameter on PostgreSQL. appendRow must bind
// one value for each column, in column order, and must also write the row's own parentheses and
// commas: SQLite uses that text, while the JSON path reads only the values.
void Query::insertRows(soci::session& s, Dialect dialect, const std::string& table,
                       const std::vector<std::string>& columns, std::size_t rows,
                       const std::function<void(Query&, std::size_t)>& appendRow) {
    if (rows == 0) return;
    if (dialect == Dialect::SQLITE) {
        const std::string head = insertHead(table, columns);
        // With 5 columns, 64 / 5 gives 12 rows a statement, so 30 rows go out as 12, 12 and 6.
        const std::size_t perStatement = rowsPerStatement(dialect, columns.size());
        for (std::size_t i = 0; i < rows; i += perStatement) {
            Query q(dialect);
            q.sql(head);
            for (std::size_t j = i; j < std::min(rows, i + perStatement); ++j) {
                if (j > i) q.sql(", ");
                appendRow(q, j);
            }
            q.exec(s);
        }
        return;
    }
    std::string json = "[";
    for (std::size_t i = 0; i < rows; ++i) {
        // A scratch query that only collects the row's values; its text is thrown away.
        Query row(dialect);
        appendRow(row, i);
        // A column filled by an SQL expression instead of a parameter, as i64Or can do, binds no
        // value and ends up here.
        if (row.values_.size() != columns.size()) throw std::logic_error("row values do not match the columns");
        json += i > 0 ? ",{" : "{";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Value& v = row.values_[c];
            if (c > 0) json += ',';
            appendJsonString(json, columns[c]);
            json += ':';
            if (v.null) {
                json += "null";
            } else if (v.type == Value::LONG) {
                // Integers stand bare in the JSON. Everything else, coin amounts and booleans
                // included, is a quoted string that PostgreSQL converts to the column's type.
                json += std::to_string(v.l);
            } else if (v.type == Value::INT) {
                json += std::to_string(v.i);
            } else {
                appendJsonString(json, v.s);
            }
        }
        json += '}';
    }
    json += ']';
    const std::string list = columnList(columns);
    Query q(dialect);
    // null::table only lends the row type. The select names just the given columns, so the table's
    // other columns get their defaults, not the NULLs of the record.
    q.sql("insert into ").sql(table).sql(" (").sql(list).sql(") select ").sql(list);
    q.sql(" from json_populate_recordset(null::").sql(table).sql(", cast(").str(json).sql(" as json))").exec(s);
}

// A statement kept on a PostgreSQL session under its own name.
struct Query::PgKept final : StatementCache::Entry {
    PgKept(soci::session& s, std::string sql) : session(s), name(pg::newStatementName()), text(std::move(sql)) {}
    // Until the statement has been prepared, the server knows nothing under this name and there is
    // nothing to free.
    void dropped() noexcept override {
        if (prepared) pg::deallocate(session, name);
    }
    // A reference, so the session must outlive the entry.
    soci::session& session;
    std::string name;
    std::string text;  // with the server's placeholders
    bool prepared = false;
};

// Runs the query on PostgreSQL for both exec, which passes no callback, and each. The parameters
// go as text through pointers into values_ and numbers, so neither may change before pg::run
// returns.
long long Query::runPg(soci::session& s, const std::function<void(const soci::row&)>* onRow) const {
    std::deque<std::string> numbers;  // stable storage of the integers' text
    pg::Statement statement;
    statement.values.reserve(values_.size());
    for (const auto& v : values_) {
        if (v.null) {
            statement.values.push_back(nullptr);
        } else if (v.type == Value::TEXT) {
            statement.values.push_back(v.s.c_str());
        } else {
            numbers.push_back(v.numberText());
            statement.values.push_back(numbers.back().c_str());
        }
    }
    static const std::function<void(const soci::row&)> kNoRows;
    const auto& rows = onRow ? *onRow : kNoRows;
    bool prepared = false;
    StatementCache* cache = values_.size() <= kMaxCachedParameters ? StatementCache::of(s) : nullptr;
    if (cache == nullptr) {
        const std::string text = pg::numberedPlaceholders(text_);
        statement.text = &text;
        return pg::run(s, statement, rows, prepared);
    }
    // Always false, unlike in run: no row is bound to the statement here, so exec and each can
    // share one entry for the same text.
    const std::string key = cacheKey(false);
    std::unique_ptr<StatementCache::Entry> taken = cache->take(key);
    // The placeholders are rewritten once and kept with the entry, so a cache hit skips that work.
    if (!taken) taken = std::make_unique<PgKept>(s, pg::numberedPlaceholders(text_));
    auto* kept = static_cast<PgKept*>(taken.get());
    statement.text = &kept->text;
    statement.name = &kept->name;
    // Only an entry whose name the server doesn't know yet asks for a prepare.
    statement.prepare = !kept->prepared;
    // Kept whatever the outcome: a server-side statement outlives a failed run and its transaction.
    struct GiveBack {
        StatementCache& cache;
        const std::string& key;
        std::unique_ptr<StatementCache::Entry>& entry;
        ~GiveBack() {
            try {
                cache.put(key, std::move(entry));
            } catch (...) {  // out of memory: the statement is simply not kept
            }
        }
    } giveBack{*cache, key, taken};
    // Declared after giveBack and so destroyed before it: the flag is written while taken still
    // owns the entry. This also happens when pg::run throws after a successful prepare, so the
    // next call won't prepare the same name twice.
    struct Mark {
        PgKept& kept;
        bool& prepared;
        ~Mark() { kept.prepared = kept.prepared || prepared; }
    } mark{*kept, prepared};
    return pg::run(s, statement, rows, prepared);
}

long long Query::exec(soci::session& s) const {
    if (dialect_ == Dialect::POSTGRESQL) return runPg(s, nullptr);
    return run(s, false, [](Prepared& p) {
        p.st.execute(true);
        return p.st.get_affected_rows();
    });
}

void Query::each(soci::session& s, const std::function<void(const soci::row&)>& onRow) const {
    if (dialect_ == Dialect::POSTGRESQL) {
        runPg(s, &onRow);
        return;
    }
    run(s, true, [&](Prepared& p) {
        // Only starts the query; the loop then fetches row by row. p.row is one buffer that each
        // fetch refills, so onRow must copy what it wants to keep.
        p.st.execute(false);
        while (p.st.fetch()) onRow(p.row);
    });
}

// Queues the query if its statement is already prepared on the server, and otherwise runs it at
// once. The callbacks may thus be called before this returns or later, so whatever they refer to
// must live until the queue has been worked off.
void Query::eachLater(soci::session& s, std::function<void(const soci::row&)> onRow,
                      std::function<void()> onDone) const {
    pg::DeferredQueue* queue = dialect_ == Dialect::POSTGRESQL ? Database::deferredQueueOf(s) : nullptr;
    StatementCache* cache =
        queue != nullptr && values_.size() <= kMaxCachedParameters ? StatementCache::of(s) : nullptr;
    if (cache != nullptr) {
        pg::Deferred d;
        // A waiting query may own the kept entry, and then the cache can't offer it; looking
        // through the queue first finds its name all the same.
        d.key = cacheKey(false);
        // The name held by a statement of the same text waiting already, else the kept one once prepared.
        for (const auto& waiting : *queue) {
            if (waiting.key == d.key) {
                d.name = waiting.name;
                break;
            }
        }
        if (d.name.empty()) {
            std::unique_ptr<StatementCache::Entry> taken = cache->take(d.key);
            if (taken && static_cast<PgKept*>(taken.get())->prepared) {
                d.name = static_cast<PgKept*>(taken.get())->name;
                // The queued item owns the entry from here on, so the cache can't drop the
                // statement while the item waits.
                d.kept = std::move(taken);
            } else if (taken) {
                // Not prepared yet, so it goes back; the call to each below takes it again and
                // prepares it, and a later call can then be queued.
                cache->put(d.key, std::move(taken));
            }
        }
        if (!d.name.empty()) {
            d.values.reserve(values_.size());
            d.nulls.reserve(values_.size());
            // Copied, because this query may be gone when the queue runs. Nulls are kept apart,
            // since a null and an empty text both leave an empty string in d.values.
            for (const auto& v : values_) {
                d.nulls.push_back(v.null);
                d.values.push_back(v.null ? std::string() : v.type == Value::TEXT ? v.s : v.numberText());
            }
            d.onRow = std::move(onRow);
            d.onDone = std::move(onDone);
            queue->push_back(std::move(d));
            return;
        }
    }
    each(s, onRow);
    if (onDone) onDone();
}

// Takes the first column of the first row and skips any further rows. No row and a NULL both give
// an empty result, which count turns into 0.
std::optional<int64_t> Query::optLong(soci::session& s) const {
    std::optional<int64_t> out;
    bool first = true;
    each(s, [&](const soci::row& r) {
        if (!first) return;
        first = false;
        if (r.get_indicator(0) != soci::i_null) {
            out = rowread::i64(r, r.get_properties(0).get_name());
        }
    });
    return out;
}

int64_t Query::count(soci::session& s) const { return optLong(s).value_or(0); }

namespace rowread {

namespace {

// Columns by name or by position: both reach the same conversions.
std::string columnName(const soci::row&, const std::string& col) { return col; }
std::string columnName(const soci::row& r, std::size_t pos) { return r.get_properties(pos).get_name(); }

template <class Col>
bool isNullAt(const soci::row& r, const Col& col) {
    return r.get_indicator(col) == soci::i_null;
}

// Accepts each type in which an engine may report a whole number, text included. NULL throws, so
// nullable columns need isNull or optI64 first.
template <class Col>
int64_t i64At(const soci::row& r, const Col& col) {
    if (isNullAt(r, col)) throw DatabaseException("unexpected NULL in column " + columnName(r, col));
    switch (r.get_properties(col).get_data_type()) {
        case soci::dt_long_long:
            return r.template get<long long>(col);
        case soci::dt_unsigned_long_long:
            return static_cast<int64_t>(r.template get<unsigned long long>(col));
        case soci::dt_integer:
            return r.template get<int>(col);
        case soci::dt_double:
            return static_cast<int64_t>(r.template get<double>(col));
        case soci::dt_string:
            return std::stoll(r.template get<std::string>(col));
        default:
            throw DatabaseException("column " + columnName(r, col) + " is not an integer");
    }
}

// Integers are turned into text, so a column of digits that arrives typed as a number can still be
// read.
template <class Col>
std::optional<std::string> optStrAt(const soci::row& r, const Col& col) {
    if (isNullAt(r, col)) return std::nullopt;
    switch (r.get_properties(col).get_data_type()) {
        case soci::dt_string:
            return r.template get<std::string>(col);
        case soci::dt_long_long:
            return std::to_string(r.template get<long long>(col));
        case soci::dt_integer:
            return std::to_string(r.template get<int>(col));
        default:
            throw DatabaseException("column " + columnName(r, col) + " is not text");
    }
}

// Undoes both forms that Query::coin writes: the text 1.50000000 is parsed, and the integer
// 150000000 is taken as unscaled at scale 8. Either way the result is 1.5.
template <class Col>
Decimal coinAt(const soci::row& r, const Col& col) {
    if (r.get_properties(col).get_data_type() == soci::dt_string) {
        return Decimal::parse(optStrAt(r, col).value_or(std::string())).setScale(kCoinScale, RoundingMode::UNNECESSARY);
    }
    return Decimal::of(i64At(r, col), kCoinScale);
}

}  // namespace

bool isNull(const soci::row& r, const std::string& col) { return isNullAt(r, col); }
bool isNull(const soci::row& r, std::size_t pos) { return isNullAt(r, pos); }

int64_t i64(const soci::row& r, const std::string& col) { return i64At(r, col); }
int64_t i64(const soci::row& r, std::size_t pos) { return i64At(r, pos); }

std::optional<int64_t> optI64(const soci::row& r, const std::string& col) {
    if (isNull(r, col)) return std::nullopt;
    return i64(r, col);
}

// Read as 64 bits first, so that a value too large throws instead of wrapping.
int32_t i32(const soci::row& r, const std::string& col) {
    const int64_t v = i64(r, col);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        throw DatabaseException("column " + col + " out of 32-bit range");
    }
    return static_cast<int32_t>(v);
}

std::optional<std::string> optStr(const soci::row& r, const std::string& col) { return optStrAt(r, col); }

// NULL reads as an empty string; callers that must tell the two apart need optStr.
std::string str(const soci::row& r, const std::string& col) { return optStr(r, col).value_or(std::string()); }
std::string str(const soci::row& r, std::size_t pos) { return optStrAt(r, pos).value_or(std::string()); }

bool boolean(const soci::row& r, const std::string& col) {
    // NULL counts as false.
    if (isNull(r, col)) return false;
    if (r.get_properties(col).get_data_type() == soci::dt_string) {
        const auto v = r.get<std::string>(col);
        return v == "t" || v == "true" || v == "1";
    }
    return i64(r, col) != 0;
}

Decimal coin(const soci::row& r, const std::string& col) { return coinAt(r, col); }
Decimal coin(const soci::row& r, std::size_t pos) { return coinAt(r, pos); }

std::optional<BigInt> optToken(const soci::row& r, const std::string& col) {
    if (isNull(r, col)) return std::nullopt;
    auto text = str(r, col);
    if (const auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);  // numeric(39,0) never has one
    return BigInt(text);
}

BigInt token(const soci::row& r, const std::string& col) {
    auto v = optToken(r, col);
    if (!v) throw DatabaseException("unexpected NULL in column " + col);
    return *v;
}

}  // namespace rowread

namespace {
// Every element is quoted, so a comma, a brace or the word NULL inside it stays plain text; a"b
// becomes "a\"b".
void appendArrayElement(std::string& out, const std::string& value) {
    out += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}
}  // namespace

// The values 1, 2 and 3 give {1,2,3}; an empty list gives {}, a valid empty array.
std::string arrayLiteral(const std::vector<int64_t>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(values[i]);
    }
    return out + "}";
}

std::string arrayLiteral(const std::vector<std::string>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendArrayElement(out, values[i]);
    }
    return out + "}";
}

std::string arrayLiteral(const std::vector<std::optional<std::string>>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        // Only the bare word NULL means a null element; a text that happens to read NULL is quoted
        // above and stays text.
        if (values[i])
            appendArrayElement(out, *values[i]);
        else
            out += "NULL";
    }
    return out + "}";
}

std::string selectColumn(Dialect dialect, const std::string& alias, const std::string& column, ColumnKind kind,
                         const std::string& as) {
    const std::string ref = alias + "." + column;
    // As text, a numeric keeps all its digits on the way, and rowread's coin and optToken read
    // that form.
    if (dialect == Dialect::POSTGRESQL && (kind == ColumnKind::COIN || kind == ColumnKind::TOKEN)) {
        return "cast(" + ref + " as varchar) as " + as;
    }
    return ref + " as " + as;
}

int64_t nextSequenceValue(soci::session& s, Dialect dialect, const std::string& sequence) {
    Query q(dialect);
    if (dialect == Dialect::POSTGRESQL) {
        q.sql("select nextval(").str(sequence).sql(")");
    } else {
        // Here a sequence is a row of velmora_sequence holding the last number given out. Raising
        // and returning it in one statement leaves no gap in which another caller could read the
        // same number.
        q.sql("update velmora_sequence set last_value = last_value + 1 where name = ")
            .str(sequence)
            .sql(" returning last_value");
    }
    auto v = q.optLong(s);
    if (!v) throw DatabaseException("missing sequence " + sequence);
    return *v;
}

// Returns exactly count values in ascending order, or throws. They follow one another without gaps
// on SQLite; on PostgreSQL other sessions may draw numbers in between.
std::vector<int64_t> nextSequenceValues(soci::session& s, Dialect dialect, const std::string& sequence,
                                        std::size_t count) {
    std::vector<int64_t> out;
    if (count == 0) return out;
    out.reserve(count);
    const auto n = static_cast<int64_t>(count);
    if (dialect == Dialect::POSTGRESQL && count == 1) {
        // One value by the plain statement: the series' bound length makes PostgreSQL plan it at every run.
        out.push_back(nextSequenceValue(s, dialect, sequence));
    } else if (dialect == Dialect::POSTGRESQL) {
        Query q(dialect);
        q.sql("select nextval(").str(sequence).sql(") as v from generate_series(1, ").i64(n).sql(")");
        q.each(s, [&](const soci::row& r) { out.push_back(rowread::i64(r, "v")); });
        // The query has no order by, so the ascending order that callers rely on is made here.
        std::sort(out.begin(), out.end());
    } else {
        Query q(dialect);
        q.sql("update velmora_sequence set last_value = last_value + ")
            .i64(n)
            .sql(" where name = ")
            .str(sequence)
            .sql(" returning last_value");
        // The row now holds the last number of the block: from 10, drawing 3 returns 13, and the
        // loop gives 11, 12 and 13.
        const auto last = q.optLong(s);
        if (!last) throw DatabaseException("missing sequence " + sequence);
        for (int64_t v = *last - n + 1; v <= *last; ++v) out.push_back(v);
    }
    if (out.size() != count) throw DatabaseException("sequence " + sequence + " gave too few values");
    return out;
}

std::size_t rowsPerStatement(Dialect dialect, std::size_t parametersPerRow) {
    // On SQLite the budget is kMaxCachedParameters, so 5 parameters a row give 12 rows; elsewhere
    // 1000 / 5 gives 200. A row wider than the budget still gets a statement of its own.
    const std::size_t budget = dialect == Dialect::SQLITE ? kMaxCachedParameters : 1000;
    return std::max<std::size_t>(1, budget / std::max<std::size_t>(1, parametersPerRow));
}

SortColumns& SortColumns::add(std::string field, std::string expression, ColumnKind kind) {
    // Adding a field again replaces its earlier entry.
    columns_[std::move(field)] = Entry{std::move(expression), kind};
    return *this;
}

// Requested names serve only as keys into columns_: what reaches the SQL is the registered
// expression, and an unknown name throws. The leading part comes first, as given, and must carry
// its own direction. With nothing to sort by, the result is empty.
std::string SortColumns::orderBy(Dialect dialect, const AppPageRequest& page, const std::string& leading) const {
    std::vector<std::string> parts;
    if (!leading.empty()) parts.push_back(leading);
    const char* dir = page.getSortDirection() == SortDirection::ASC ? " asc" : " desc";
    for (const auto& name : page.getSortBy()) {
        auto it = columns_.find(name);
        if (it == columns_.end()) throw UnknownSortPropertyException(name);
        // As plain text 9 would sort after 10; with the length compared first, 1 against 2, it
        // comes before it.
        if (dialect == Dialect::SQLITE && it->second.kind == ColumnKind::TOKEN) {
            // Canonical non-negative integer text orders by length first, then by digits.
            parts.push_back("length(" + it->second.expression + ")" + dir);
        }
        parts.push_back(it->second.expression + dir);
    }
    if (parts.empty()) return "";
    std::string out = " order by ";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? ", " : "") + parts[i];
    return out;
}

}  // namespace velmora
