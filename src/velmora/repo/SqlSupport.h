#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/db/DatabaseSettings.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/util/BigInt.h"
#include "velmora/util/Decimal.h"

namespace soci {
class session;
class row;
}  // namespace soci

namespace velmora {

// Column kinds of the record mapping: integer, coin amount (scale 8), token amount (integer up to 39 digits),
// text, boolean.
enum class ColumnKind { INT, COIN, TOKEN, TEXT, BOOL };

// One SQL statement built from fixed text and bound values. Text comes only from the code; every value,
// the members of IN lists included, is a bound parameter.
class Query {
public:
    explicit Query(Dialect dialect) : dialect_(dialect) {}

    Query& sql(std::string_view text) {
        text_ += text;
        return *this;
    }
    Query& i64(int64_t v);
    // i64(v), or when `expression` is given that fixed text in the value's place (a value the statement
    // computes itself, such as an id it draws).
    Query& i64Or(int64_t v, const char* expression);
    Query& i32(int32_t v);
    Query& str(const std::string& v);
    Query& optStr(const std::optional<std::string>& v);
    Query& boolean(bool v);
    Query& coin(const Decimal& v);
    Query& token(const BigInt& v);
    Query& optToken(const std::optional<BigInt>& v);
    // "(:p1, :p2, ...)"; an empty list gives "(NULL)", which matches nothing.
    Query& in(const std::vector<std::string>& values);
    Query& in(const std::vector<int64_t>& values);
    // " in (select unnest(:p))" with the list as one array parameter on PostgreSQL, so that the statement stays
    // prepared whatever the list's length: a semi-join, which probes an index per value or hashes the list,
    // where " = any(:p)" on a table without fresh statistics tested every row against the whole list. " = :p" for
    // one value (the server kept re-planning an array parameter at each run, while a single key gets its generic
    // plan); " in (...)" on SQLite.
    Query& anyOf(const std::vector<std::string>& values);
    Query& anyOf(const std::vector<int64_t>& values);
    // How many values a list of `values` is written with (see Query::in).
    std::size_t inListSize(std::size_t values) const;
    Query& limitOffset(int64_t limit, int64_t offset);

    Dialect dialect() const noexcept { return dialect_; }
    const std::string& text() const noexcept { return text_; }

    // "insert into {table} ({columns}) values ".
    static std::string insertHead(const std::string& table, const std::vector<std::string>& columns);
    // Inserts `rows` rows into `table`; `appendRow` writes row i as "(v1, v2, ...)" in the order of `columns`. On
    // SQLite as multi-row VALUES statements of rowsPerStatement rows; on PostgreSQL as one statement whose one
    // parameter holds the rows as JSON, read with the table's own column types, so that it stays prepared
    // whatever the number of rows (parsing and planning hundreds of parameters cost more than the insert).
    // Rows go in in list order.
    static void insertRows(soci::session& s, Dialect dialect, const std::string& table,
                           const std::vector<std::string>& columns, std::size_t rows,
                           const std::function<void(Query&, std::size_t)>& appendRow);

    // Runs the statement; returns the number of rows it changed.
    long long exec(soci::session& s) const;
    void each(soci::session& s, const std::function<void(const soci::row&)>& onRow) const;
    // each, except that in a transaction that defers its statements (Database::deferStatements) a statement kept
    // prepared waits and its callbacks run when it is sent, before the transaction's next statement returns or
    // with its commit (never after a rollback); elsewhere they run now. What they refer to must live that long,
    // and they must not use the database.
    void eachLater(soci::session& s, std::function<void(const soci::row&)> onRow,
                   std::function<void()> onDone = {}) const;
    std::optional<int64_t> optLong(soci::session& s) const;  // first column of the first row, nullopt for none/NULL
    int64_t count(soci::session& s) const;

private:
    struct Value {
        enum Type { LONG, INT, TEXT } type = LONG;
        long long l = 0;
        int i = 0;
        std::string s;
        bool null = false;
        // A LONG or INT as the server's protocol takes it.
        std::string numberText() const { return std::to_string(type == LONG ? l : i); }
    };
    struct Prepared;
    struct PgKept;
    Query& add(Value v);
    // " in (select unnest(cast(:p as arrayType)))": see anyOf.
    Query& inUnnested(const std::string& arrayText, const char* arrayType);
    // PostgreSQL: runs the statement through the server's protocol directly (see pg::run); returns the rows
    // changed, passing each result row to `onRow` when given.
    long long runPg(soci::session& s, const std::function<void(const soci::row&)>* onRow) const;
    template <class Statement, class Indicators>
    void bindAll(Statement& st, Indicators& indicators) const;
    std::string cacheKey(bool rows) const;
    // SQLite: runs `fn` on the session's kept statement for this text, preparing it on first use.
    template <class F>
    auto run(soci::session& s, bool rows, F&& fn) const;

    Dialect dialect_;
    std::string text_;
    mutable std::deque<Value> values_;  // stable addresses for binding
};

// Reading a row whatever integer or text type the back end reports for a column.
namespace rowread {
int64_t i64(const soci::row& r, const std::string& col);
std::optional<int64_t> optI64(const soci::row& r, const std::string& col);
int32_t i32(const soci::row& r, const std::string& col);
std::string str(const soci::row& r, const std::string& col);  // NULL reads as empty
std::optional<std::string> optStr(const soci::row& r, const std::string& col);
bool boolean(const soci::row& r, const std::string& col);
Decimal coin(const soci::row& r, const std::string& col);  // scale 8 on both dialects
BigInt token(const soci::row& r, const std::string& col);
std::optional<BigInt> optToken(const soci::row& r, const std::string& col);
bool isNull(const soci::row& r, const std::string& col);
// The same by position in the select list: no lookup of the name per value, for rows read by the thousand.
int64_t i64(const soci::row& r, std::size_t pos);
std::string str(const soci::row& r, std::size_t pos);
Decimal coin(const soci::row& r, std::size_t pos);
bool isNull(const soci::row& r, std::size_t pos);
}  // namespace rowread

// A PostgreSQL array literal: every element quoted (so that none reads as NULL), a missing one NULL.
std::string arrayLiteral(const std::vector<std::string>& values);
std::string arrayLiteral(const std::vector<int64_t>& values);
std::string arrayLiteral(const std::vector<std::optional<std::string>>& values);

// A select-list item: coin and token columns are read as text on PostgreSQL (exact digits), as stored on SQLite.
std::string selectColumn(Dialect dialect, const std::string& alias, const std::string& column, ColumnKind kind,
                         const std::string& as);

// The next value of a family's sequence, drawn inside the current transaction.
int64_t nextSequenceValue(soci::session& s, Dialect dialect, const std::string& sequence);
// `count` next values in ascending order, drawn by one statement.
std::vector<int64_t> nextSequenceValues(soci::session& s, Dialect dialect, const std::string& sequence,
                                        std::size_t count);

// Rows per multi-row INSERT: on SQLite few enough for the statement to be kept and reused (binding many named
// parameters costs there the square of their number), on PostgreSQL many, to save round trips.
std::size_t rowsPerStatement(Dialect dialect, std::size_t parametersPerRow);

// Sort names of one record type mapped to column expressions. Unknown names are a ValidationException.
class SortColumns {
public:
    SortColumns& add(std::string field, std::string expression, ColumnKind kind = ColumnKind::INT);
    // " order by ..." for the request (empty when it has no sort names), after `leading` when given.
    std::string orderBy(Dialect dialect, const AppPageRequest& page, const std::string& leading = "") const;

private:
    struct Entry {
        std::string expression;
        ColumnKind kind;
    };
    std::map<std::string, Entry, std::less<>> columns_;
};

// Splits a list into chunks for IN lists of bounded length.
template <class T>
std::vector<std::vector<T>> chunked(const std::vector<T>& values, std::size_t size = 500) {
    std::vector<std::vector<T>> out;
    for (std::size_t i = 0; i < values.size(); i += size) {
        out.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(i),
                         values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), i + size)));
    }
    return out;
}

}  // namespace velmora
