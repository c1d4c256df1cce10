/*
 * Loads and stores four kinds of state records, each kept in a table of its own, for a repository
 * bound to one kind or to all four. Helpers keyed by StateKind supply the table name, select list,
 * insert list and sort names. The repository methods join these into Query statements, run them
 * inside read or write callbacks, and turn rows back into objects through readState. The select
 * list must agree with the names readState asks for, and the insert list with the order of
 * appendValues, so a new column has to be added in all of these places. An id of 0 marks a state
 * that has not been stored yet; saving draws one from a sequence shared by the four tables.
 */
#include "velmora/repo/StateRepo.h"

#include <soci/soci.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>

#include "velmora/db/DatabaseException.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"

namespace velmora {

namespace {

// The name goes into statements as plain text, so it comes from this fixed set. A value outside
// the enum falls through the switch and throws instead of producing a statement without a table.
const char* tableOf(StateKind kind) {
    switch (kind) {
        case StateKind::ACCOUNT:
            return "account_state";
        case StateKind::PROMOTER:
            return "promoter_state";
        case StateKind::TOKEN:
            return "token_state";
        case StateKind::TOKEN_BALANCE:
            return "token_balance_state";
    }
    throw std::logic_error("state kind");
}

// The select list of each kind, in this order.
const std::vector<std::string>& columnNamesOf(StateKind kind) {
    // These names serve twice: columnOf turns them into select items, and unionColumnsOf tests
    // against them to tell a kind's own columns from the ones it must fill with nulls. The lists
    // are static because callers keep references to them.
    static const std::vector<std::string> account = {"id", "address", "hash", "nonce", "balance"};
    static const std::vector<std::string> promoter = {
        "id", "address", "hash", "banned", "exited", "create_date", "slashed_offenses", "wallet_address"};
    static const std::vector<std::string> token = {"id",     "address",  "hash",       "decimals", "issuer",
                                                   "symbol", "token_id", "token_name", "cap",      "total_supply"};
    static const std::vector<std::string> balance = {"id", "address", "hash", "holder", "token_id", "balance"};
    switch (kind) {
        case StateKind::ACCOUNT:
            return account;
        case StateKind::PROMOTER:
            return promoter;
        case StateKind::TOKEN:
            return token;
        case StateKind::TOKEN_BALANCE:
            return balance;
    }
    throw std::logic_error("state kind");
}

// Writes one select item under the alias s, which the statements give the state table. Amounts go
// through selectColumn and keep their own name as the result name, so readState finds them by name
// on both dialects.
std::string columnOf(StateKind kind, const std::string& name, Dialect d) {
    if (name == "balance") {
        // The name balance holds two kinds of amount: a coin amount with 8 decimals for accounts,
        // an integer token amount for token balances. This is why the state kind has to be passed
        // in.
        return selectColumn(d, "s", name, kind == StateKind::ACCOUNT ? ColumnKind::COIN : ColumnKind::TOKEN, name);
    }
    if (name == "cap" || name == "total_supply") return selectColumn(d, "s", name, ColumnKind::TOKEN, name);
    return "s." + name;
}

// Joins the items with commas; for an account the list starts "s.id, s.address, s.hash, s.nonce"
// and ends with the balance item.
std::string columnListOf(StateKind kind, Dialect d) {
    std::string out;
    for (const auto& name : columnNamesOf(kind)) {
        if (!out.empty()) out += ", ";
        out += columnOf(kind, name, d);
    }
    return out;
}

// Built once: every state read writes one of these lists.
const std::string& columnsOf(StateKind kind, Dialect d) {
    // The position in this array must equal the enum's numeric value, because the lookup at the
    // end indexes by the value of kind. A new or reordered kind has to be changed here too, or a
    // read would select another table's columns.
    constexpr StateKind kKinds[] = {StateKind::ACCOUNT, StateKind::PROMOTER, StateKind::TOKEN,
                                    StateKind::TOKEN_BALANCE};
    constexpr std::size_t kCount = std::size(kKinds);
    // A function-local static is initialised once even when several threads arrive together, and
    // is read without change afterwards. The inner index is 0 for SQLite and 1 for PostgreSQL.
    static const std::array<std::array<std::string, 2>, kCount> lists = [&] {
        std::array<std::array<std::string, 2>, kCount> out;
        for (std::size_t k = 0; k < kCount; ++k) {
            out[k][0] = columnListOf(kKinds[k], Dialect::SQLITE);
            out[k][1] = columnListOf(kKinds[k], Dialect::POSTGRESQL);
        }
        return out;
    }();
    // The at calls throw for a kind beyond the array instead of reading past its end.
    return lists.at(static_cast<std::size_t>(kind)).at(d == Dialect::POSTGRESQL ? 1 : 0);
}

// Every column any kind selects, with the PostgreSQL type of the null that the kinds without it select in a
// union (an untyped null in the first two branches would be taken as text).
struct UnionColumn {
    const char* name;
    const char* type;
};
// A union matches columns by position, so all branches walk this one list in this order. A column
// that columnNamesOf gains must be added here as well, otherwise the union leaves it out and
// readState cannot find it. Balance, cap and total supply are varchar because PostgreSQL reads
// amounts as text.
constexpr UnionColumn kUnionColumns[] = {{"id", "bigint"},
                                         {"address", "varchar"},
                                         {"hash", "varchar"},
                                         {"nonce", "bigint"},
                                         {"balance", "varchar"},
                                         {"banned", "boolean"},
                                         {"exited", "boolean"},
                                         {"create_date", "bigint"},
                                         {"slashed_offenses", "text"},
                                         {"wallet_address", "varchar"},
                                         {"decimals", "integer"},
                                         {"issuer", "varchar"},
                                         {"symbol", "varchar"},
                                         {"token_id", "varchar"},
                                         {"token_name", "varchar"},
                                         {"cap", "varchar"},
                                         {"total_supply", "varchar"},
                                         {"holder", "varchar"}};

// The kind's branch of a union over the state tables: its columns, the others' as typed nulls.
std::string unionColumnsOf(StateKind kind) {
    const auto& own = columnNamesOf(kind);
    std::string out;
    for (const auto& column : kUnionColumns) {
        if (!out.empty()) out += ", ";
        // For an account, nonce becomes "s.nonce" while banned becomes "cast(null as boolean) as
        // banned".
        if (std::find(own.begin(), own.end(), column.name) != own.end()) {
            out += columnOf(kind, column.name, Dialect::POSTGRESQL);
        } else {
            // The result name matters as much as the type: a union takes its column names from the
            // first branch, so a null there must already carry the name that readState looks up
            // for rows of the other kinds.
            out += std::string("cast(null as ") + column.type + ") as " + column.name;
        }
    }
    return out;
}

// Builds the object that fits the kind and fills it by column name, not by position. Extra columns
// in the row, such as state_kind or the nulls of a union, therefore do no harm, but each column
// named in the kind's case must be present.
std::shared_ptr<State> readState(StateKind kind, const soci::row& r) {
    std::shared_ptr<State> out;
    switch (kind) {
        case StateKind::ACCOUNT: {
            auto a = std::make_shared<AccountState>();
            a->setBalance(rowread::coin(r, "balance"));
            a->setNonce(rowread::i64(r, "nonce"));
            out = a;
            break;
        }
        case StateKind::PROMOTER: {
            auto p = std::make_shared<PromoterState>();
            p->setBanned(rowread::boolean(r, "banned"));
            p->setExited(rowread::boolean(r, "exited"));
            p->setCreateDate(rowread::i64(r, "create_date"));
            // Read as an optional so that NULL stays apart from an empty text; the text columns
            // read with str turn NULL into an empty string.
            p->setSlashedOffenses(rowread::optStr(r, "slashed_offenses"));
            p->setWalletAddress(rowread::str(r, "wallet_address"));
            out = p;
            break;
        }
        case StateKind::TOKEN: {
            auto t = std::make_shared<TokenState>();
            t->setCap(rowread::token(r, "cap"));
            t->setDecimals(rowread::i32(r, "decimals"));
            t->setTotalSupply(rowread::token(r, "total_supply"));
            t->setIssuer(rowread::str(r, "issuer"));
            t->setSymbol(rowread::str(r, "symbol"));
            t->setTokenId(rowread::str(r, "token_id"));
            t->setName(rowread::str(r, "token_name"));
            out = t;
            break;
        }
        case StateKind::TOKEN_BALANCE: {
            auto b = std::make_shared<TokenBalanceState>();
            b->setBalance(rowread::token(r, "balance"));
            b->setHolder(rowread::str(r, "holder"));
            b->setTokenId(rowread::str(r, "token_id"));
            out = b;
            break;
        }
    }
    // The three columns shared by the four kinds are set once, after the switch has chosen the
    // type.
    out->setId(rowread::i64(r, "id"));
    out->setAddress(rowread::str(r, "address"));
    out->setHash(rowread::str(r, "hash"));
    return out;
}

// The inserted columns, in the order appendValues writes them.
const std::vector<std::string>& insertColumns(StateKind kind) {
    // The order differs from that of the select lists and must not be copied from there. Values
    // are matched to columns by position: for an account, id and nonce are both 64-bit integers,
    // so swapping them on one side alone would store them in each other's column without an error.
    static const std::vector<std::string> account = {"balance", "id", "nonce", "address", "hash"};
    static const std::vector<std::string> promoter = {"banned",  "exited", "create_date",      "id",
                                                      "address", "hash",   "slashed_offenses", "wallet_address"};
    static const std::vector<std::string> token = {"cap",  "decimals", "total_supply", "id",       "address",
                                                   "hash", "issuer",   "symbol",       "token_id", "token_name"};
    static const std::vector<std::string> balance = {"balance", "id", "address", "hash", "holder", "token_id"};
    switch (kind) {
        case StateKind::ACCOUNT:
            return account;
        case StateKind::PROMOTER:
            return promoter;
        case StateKind::TOKEN:
            return token;
        case StateKind::TOKEN_BALANCE:
            return balance;
    }
    throw std::logic_error("state kind");
}

// One "(...)" tuple of values in the column order of insertColumns.
void appendValues(Query& q, const State& st) {
    switch (st.kind()) {
        case StateKind::ACCOUNT: {
            // The cast is to a reference, so an object whose kind() does not match its class
            // throws std::bad_cast before a value is written. The same holds for the other cases.
            const auto& a = dynamic_cast<const AccountState&>(st);
            q.sql("(")
                .coin(a.getBalance())
                .sql(", ")
                .i64(a.getId())
                .sql(", ")
                .i64(a.getNonce())
                .sql(", ")
                .str(a.getAddress())
                .sql(", ")
                .str(a.getHash())
                .sql(")");
            return;
        }
        case StateKind::PROMOTER: {
            const auto& p = dynamic_cast<const PromoterState&>(st);
            // Slashed offenses are the one optional value among the four kinds.
            q.sql("(")
                .boolean(p.getBanned())
                .sql(", ")
                .boolean(p.getExited())
                .sql(", ")
                .i64(p.getCreateDate())
                .sql(", ")
                .i64(p.getId())
                .sql(", ")
                .str(p.getAddress())
                .sql(", ")
                .str(p.getHash())
                .sql(", ")
                .optStr(p.getSlashedOffenses())
                .sql(", ")
                .str(p.getWalletAddress())
                .sql(")");
            return;
        }
        case StateKind::TOKEN: {
            const auto& t = dynamic_cast<const TokenState&>(st);
            q.sql("(")
                .token(t.getCap())
                .sql(", ")
                .i32(t.getDecimals())
                .sql(", ")
                .token(t.getTotalSupply())
                .sql(", ")
                .i64(t.getId())
                .sql(", ")
                .str(t.getAddress())
                .sql(", ")
                .str(t.getHash())
                .sql(", ")
                .str(t.getIssuer())
                .sql(", ")
                .str(t.getSymbol())
                .sql(", ")
                .str(t.getTokenId())
                .sql(", ")
                .str(t.getName())
                .sql(")");
            return;
        }
        case StateKind::TOKEN_BALANCE: {
            const auto& b = dynamic_cast<const TokenBalanceState&>(st);
            q.sql("(")
                .token(b.getBalance())
                .sql(", ")
                .i64(b.getId())
                .sql(", ")
                .str(b.getAddress())
                .sql(", ")
                .str(b.getHash())
                .sql(", ")
                .str(b.getHolder())
                .sql(", ")
                .str(b.getTokenId())
                .sql(")");
            return;
        }
    }
}

// A single row goes through the same insertRows path as a batch, so the column and value order is
// kept in one place.
void insertState(soci::session& s, Dialect d, const State& st) {
    Query::insertRows(s, d, tableOf(st.kind()), insertColumns(st.kind()), 1,
                      [&](Query& q, std::size_t) { appendValues(q, st); });
}

// Multi-row inserts of consecutive states of one kind, in their given order.
void insertStates(soci::session& s, Dialect d, const std::vector<const State*>& states) {
    std::size_t i = 0;
    while (i < states.size()) {
        const StateKind kind = states[i]->kind();
        // Finds the end of the run that starts at i. Kinds A, A, B, A give three inserts of 2, 1
        // and 1 rows; a list of a single kind, as saveAll passes, gives one run.
        std::size_t end = i;
        while (end < states.size() && states[end]->kind() == kind) ++end;
        // The callback counts rows from 0 within the run, so the run's start is added to reach the
        // state in the whole list.
        Query::insertRows(s, d, tableOf(kind), insertColumns(kind), end - i,
                          [&](Query& q, std::size_t n) { appendValues(q, *states[i + n]); });
        // The run holds at least the state at i, so each round moves forward and the loop ends. An
        // empty list inserts nothing.
        i = end;
    }
}

// Maps the sort names a request may use to columns under the alias s, so the resulting order text
// fits the statement select builds. A name registered for one kind is unknown to the others unless
// they add it too: nonce sorts accounts but is rejected for tokens.
const SortColumns& sortsOf(StateKind kind) {
    static const auto build = [](StateKind k) {
        SortColumns s;
        // Columns added without a kind count as INT, which here includes the flags banned and
        // exited; text and amounts state theirs so that orderBy can tell them apart.
        s.add("id", "s.id").add("address", "s.address", ColumnKind::TEXT).add("hash", "s.hash", ColumnKind::TEXT);
        switch (k) {
            case StateKind::ACCOUNT:
                s.add("balance", "s.balance", ColumnKind::COIN).add("nonce", "s.nonce");
                break;
            case StateKind::PROMOTER:
                s.add("walletAddress", "s.wallet_address", ColumnKind::TEXT)
                    .add("createDate", "s.create_date")
                    .add("banned", "s.banned")
                    .add("exited", "s.exited");
                break;
            case StateKind::TOKEN:
                s.add("tokenId", "s.token_id", ColumnKind::TEXT)
                    .add("symbol", "s.symbol", ColumnKind::TEXT)
                    .add("name", "s.token_name", ColumnKind::TEXT)
                    .add("decimals", "s.decimals")
                    .add("cap", "s.cap", ColumnKind::TOKEN)
                    .add("totalSupply", "s.total_supply", ColumnKind::TOKEN)
                    .add("issuer", "s.issuer", ColumnKind::TEXT);
                break;
            case StateKind::TOKEN_BALANCE:
                s.add("tokenId", "s.token_id", ColumnKind::TEXT)
                    .add("holder", "s.holder", ColumnKind::TEXT)
                    .add("balance", "s.balance", ColumnKind::TOKEN);
                break;
        }
        return s;
    };
    static const SortColumns account = build(StateKind::ACCOUNT), promoter = build(StateKind::PROMOTER),
                             token = build(StateKind::TOKEN), balance = build(StateKind::TOKEN_BALANCE);
    switch (kind) {
        case StateKind::ACCOUNT:
            return account;
        case StateKind::PROMOTER:
            return promoter;
        case StateKind::TOKEN:
            return token;
        case StateKind::TOKEN_BALANCE:
            // Leaves the switch for the return below, which also serves as the function's final
            // return.
            break;
    }
    return balance;
}

}  // namespace

// The order of kinds_ is visible in results: findAll and findAllByAddressIn return their rows
// grouped in this order. Neither constructor leaves it empty, which deleteAllByAddressIn relies on
// when it takes the last element.
StateRepo::StateRepo(Database& db)
    : BaseRepo(db), kinds_{StateKind::ACCOUNT, StateKind::PROMOTER, StateKind::TOKEN, StateKind::TOKEN_BALANCE} {}

// With one kind, lookups and deletes touch a single table, and save and saveAll reject states of
// the other kinds.
StateRepo::StateRepo(Database& db, StateKind kind) : BaseRepo(db), kinds_{kind} {}

// The common read of one table. The where text stops where the first bound value belongs, as in
// "s.address = ", and bind appends the value and whatever follows it. The order text must bring
// its own leading space, and a negative limit means no limit at all.
std::vector<StateRepo::Ptr> StateRepo::select(StateKind kind, const std::string& where,
                                              const std::function<void(Query&)>& bind, const std::string& order,
                                              int64_t limit, int64_t offset) const {
    return read([&](soci::session& s) {
        Query q = query();
        q.sql("select ").sql(columnsOf(kind, dialect())).sql(" from ").sql(tableOf(kind)).sql(" s");
        if (!where.empty()) q.sql(" where ").sql(where);
        // Must run right after the where text and before the order and limit, since Query appends
        // text and values strictly in call order.
        if (bind) bind(q);
        q.sql(order);
        if (limit >= 0) q.limitOffset(limit, offset);
        std::vector<Ptr> out;
        q.each(s, [&](const soci::row& r) { out.push_back(readState(kind, r)); });
        return out;
    });
}

// Runs two statements with the same condition, a count for the total and a select for the content.
// The bind callback is therefore called twice, on two different queries, and must append the same
// thing each time.
Page<StateRepo::Ptr> StateRepo::page(StateKind kind, const std::string& where, const std::function<void(Query&)>& bind,
                                     const AppPageRequest& request) const {
    // Built before the read starts, so an unknown sort name throws before a statement is sent.
    const std::string order = sortsOf(kind).orderBy(dialect(), request);
    return read([&](soci::session& s) {
        Page<Ptr> out;
        Query c = query();
        c.sql("select count(*) from ").sql(tableOf(kind)).sql(" s");
        if (!where.empty()) c.sql(" where ").sql(where);
        if (bind) bind(c);
        out.total = c.count(s);
        // A negative page size is raised to 0, because select would take a negative limit as no
        // limit and load the whole table. A size of -1 thus gives an empty page with the correct
        // total.
        out.content =
            select(kind, where, bind, order, std::max<int64_t>(request.getPageSize(), 0), request.getOffset());
        return out;
    });
}

// No row gives a null pointer, one row gives that state, and more than one is an error. Callers
// fetch up to two rows per statement, which is enough to notice a second match without loading
// them all.
StateRepo::Ptr StateRepo::unique(std::vector<Ptr> rows) const {
    if (rows.size() > 1) throw DatabaseException("query did not return a unique result");
    return rows.empty() ? nullptr : rows.front();
}

// Wraps the value in a callback for the overload below. The address is captured by reference,
// which is fine because the callback runs before this call returns.
void StateRepo::selectByAddress(Query& q, StateKind kind, const std::string& address, int limit) {
    selectByAddress(
        q, kind, [&address](Query& to) { to.str(address); }, limit);
}

// Appends a complete select to a query the caller owns and runs. The callback must write exactly
// one expression, which stands to the right of the equals sign.
void StateRepo::selectByAddress(Query& q, StateKind kind, const std::function<void(Query&)>& address, int limit) {
    // The limit is part of the text: PostgreSQL plans a bound one anew at every run.
    q.sql("select ").sql(columnsOf(kind, q.dialect())).sql(" from ").sql(tableOf(kind)).sql(" s where s.address = ");
    address(q);
    q.sql(" limit ").sql(std::to_string(limit));
}

// Reads a row of a statement made with selectByAddress, given the same kind, in the way select
// reads its own rows.
StateRepo::Ptr StateRepo::fromRow(StateKind kind, const soci::row& r) { return readState(kind, r); }

// Searches the tables of all the repository's kinds. The result must be unique across them
// together, so an address present in two tables throws just as two rows in one table would.
StateRepo::Ptr StateRepo::findOneByAddress(const std::string& address) const {
    if (kinds_.size() > 1 && dialect() == Dialect::POSTGRESQL) {
        // One round trip for all the tables: a union with the kind's position in each row.
        return read([&](soci::session& s) {
            Query q = query();
            for (std::size_t i = 0; i < kinds_.size(); ++i) {
                if (i > 0) q.sql(" union all ");
                // The number is the kind's position in kinds_, not its enum value, and is what the
                // row callback uses to pick the type to build.
                q.sql("select ").sql(std::to_string(i)).sql(" as state_kind, ").sql(unionColumnsOf(kinds_[i]));
                q.sql(" from ").sql(tableOf(kinds_[i])).sql(" s where s.address = ").str(address);
            }
            // Placed after the last branch, the limit applies to the union as a whole, so at most
            // two rows come back from all the tables.
            q.sql(" limit 2");
            std::vector<Ptr> found;
            q.each(s, [&](const soci::row& r) {
                found.push_back(readState(kinds_.at(static_cast<std::size_t>(rowread::i32(r, "state_kind"))), r));
            });
            return unique(std::move(found));
        });
    }
    // SQLite, or a single kind: one select per table, each with a limit of 2, collected before the
    // check so that matches in different tables are seen together.
    return read([&](soci::session&) {
        std::vector<Ptr> found;
        for (auto kind : kinds_) {
            auto rows = select(
                kind, "s.address = ", [&](Query& q) { q.str(address); }, "", 2);
            found.insert(found.end(), rows.begin(), rows.end());
        }
        return unique(std::move(found));
    });
}

// Rows come back grouped by kind and then by chunk, not in the order of the addresses, and
// addresses without a row are simply absent. With 1200 addresses the chunks hold 500, 500 and 200,
// so four kinds take 12 selects. An address repeated within a chunk gives its rows once, but
// repeated in another chunk gives them again. An empty list makes no chunks and no statement.
std::vector<StateRepo::Ptr> StateRepo::findAllByAddressIn(const std::vector<std::string>& addresses) const {
    return read([&](soci::session&) {
        std::vector<Ptr> found;
        const auto chunks = chunked(addresses);  // once for all the tables
        for (auto kind : kinds_) {
            for (const auto& chunk : chunks) {
                auto rows = select(kind, "s.address", [&](Query& q) { q.anyOf(chunk); });
                found.insert(found.end(), rows.begin(), rows.end());
            }
        }
        return found;
    });
}

void StateRepo::deleteAllByAddressIn(const std::vector<std::string>& addresses) const {
    // Without addresses there is nothing to delete, and no write is started.
    if (addresses.empty()) return;
    write([&](soci::session& s) {
        if (dialect() == Dialect::POSTGRESQL) {
            // Every kind's table in one statement, the list as one array parameter per table.
            Query q = query();
            // All kinds but the last become a named delete in the with clause; the last is the
            // main statement. Three kinds would give "with d0 as (delete ...), d1 as (delete ...)
            // delete from ...". PostgreSQL runs such deletes to completion even though nothing
            // reads d0 or d1.
            for (std::size_t i = 0; i + 1 < kinds_.size(); ++i) {
                q.sql(i == 0 ? "with " : ", ").sql("d").sql(std::to_string(i)).sql(" as (delete from ");
                q.sql(tableOf(kinds_[i])).sql(" where address").anyOf(addresses).sql(")");
            }
            // A single kind writes no with clause, so the statement then starts directly with its
            // delete.
            if (kinds_.size() > 1) q.sql(" ");
            q.sql("delete from ").sql(tableOf(kinds_.back())).sql(" where address").anyOf(addresses).exec(s);
            return;
        }
        const auto chunks = chunked(addresses);  // once for all the tables
        for (auto kind : kinds_) {
            for (const auto& chunk : chunks) {
                // Chunks keep each IN list to 500 values at most, as every value is a parameter of
                // its own here.
                query().sql("delete from ").sql(tableOf(kind)).sql(" where address in ").in(chunk).exec(s);
            }
        }
    });
}

// Loads each table completely, with no condition and no order; the empty where and the null bind
// are both skipped by select.
std::vector<StateRepo::Ptr> StateRepo::findAll() const {
    return read([&](soci::session&) {
        std::vector<Ptr> out;
        for (auto kind : kinds_) {
            auto rows = select(kind, "", nullptr);
            out.insert(out.end(), rows.begin(), rows.end());
        }
        return out;
    });
}

// Adds up the row counts of the repository's tables, one statement each.
int64_t StateRepo::count() const {
    return read([&](soci::session& s) {
        int64_t n = 0;
        for (auto kind : kinds_) n += query().sql("select count(*) from ").sql(tableOf(kind)).count(s);
        return n;
    });
}

// Empties the tables of this repository's kinds; a repository for one kind leaves the other three
// alone.
void StateRepo::deleteAll() const {
    write([&](soci::session& s) {
        for (auto kind : kinds_) query().sql("delete from ").sql(tableOf(kind)).exec(s);
    });
}

// Stores the state and returns the same object, which now carries its id. The kind is checked
// before the write starts, so a rejected state is left unchanged.
State& StateRepo::save(State& state) const {
    if (std::find(kinds_.begin(), kinds_.end(), state.kind()) == kinds_.end()) {
        throw std::invalid_argument("state of another kind given to this repository");
    }
    write([&](soci::session& s) {
        if (state.getId() == 0) {
            // The id has to be set before the insert, because appendValues reads it from the
            // state.
            state.setId(nextSequenceValue(s, dialect(), "state_seq"));
            try {
                insertState(s, dialect(), state);
            } catch (...) {
                // Back to 0, so that the state still counts as new. With the drawn id left in
                // place, a later save would take it for a stored row and go through the delete
                // branch.
                state.setId(0);
                throw;
            }
        } else {
            // An overwrite deletes the row and inserts it again instead of updating columns. If no
            // row has this id, the delete changes nothing and the state is still inserted under
            // the id it came with.
            query().sql("delete from ").sql(tableOf(state.kind())).sql(" where id = ").i64(state.getId()).exec(s);
            insertState(s, dialect(), state);
        }
    });
    return state;
}

// Stores a mixed list with few statements: deletes per table, one draw of ids, then inserts per
// table. The whole list is checked first, so a state of the wrong kind at its end stops the call
// before the write starts.
void StateRepo::saveAll(const std::vector<Ptr>& states) const {
    for (const auto& st : states) {
        required(st, "state");
        if (std::find(kinds_.begin(), kinds_.end(), st->kind()) == kinds_.end()) {
            throw std::invalid_argument("state of another kind given to this repository");
        }
    }
    write([&](soci::session& s) {
        // Collected before ids are handed out, since an id of 0 is the sole mark of a new state.
        // The catch block also needs this list to know which ids to take back.
        std::vector<State*> fresh;
        for (const auto& st : states) {
            if (st->getId() == 0) fresh.push_back(st.get());
        }
        // Overwrites replace their rows; new states draw their ids in one go, in list order (the sequence is
        // shared by the four tables), and each table takes its rows in list order as multi-row inserts.
        for (auto kind : kinds_) {
            // These deletes must come before the inserts, or the rows written again would meet
            // their old versions under the same id. They also come before the new ids are set, so
            // that the lists hold just the ids the states arrived with.
            std::vector<int64_t> replaced;
            for (const auto& st : states) {
                if (st->kind() == kind && st->getId() != 0) replaced.push_back(st->getId());
            }
            for (const auto& chunk : chunked(replaced)) {
                query().sql("delete from ").sql(tableOf(kind)).sql(" where id in ").in(chunk).exec(s);
            }
        }
        const auto ids = nextSequenceValues(s, dialect(), "state_seq", fresh.size());
        // Ids follow the list, not the tables. For a new token, a stored account 7 and a new
        // account, drawn ids 41 and 42 go to the token and the new account; the account table then
        // receives 7 and 42, and the token table 41.
        for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i]->setId(ids[i]);
        try {
            for (auto kind : kinds_) {
                std::vector<const State*> ofKind;
                for (const auto& st : states) {
                    if (st->kind() == kind) ofKind.push_back(st.get());
                }
                // The list holds replaced and new states of one kind together, so both go into the
                // same insert run.
                insertStates(s, dialect(), ofKind);
            }
        } catch (...) {
            // Only the new states lose their ids; overwritten ones keep the id they came with, so
            // the same list can be passed again.
            for (auto* st : fresh) st->setId(0);
            throw;
        }
    });
}

}  // namespace velmora
