#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/entity/transaction/TransactionKind.h"
#include "velmora/repo/SqlSupport.h"

namespace soci {
class session;
}

namespace velmora {

class AppEntity;

// Row mapping of the two transaction families: a base table joined with one table per kind, the kind of a
// stored transaction being the kind table that holds its id. `confirmed` selects "transaction" and its kind
// tables (each transaction loaded with its main block), otherwise the pending tables.
class TransactionMapper {
public:
    using Where = std::function<void(Query&)>;  // appends " where ..." (or nothing) with its bound values

    TransactionMapper(Dialect dialect, bool confirmed, std::vector<TransactionKind> kinds);

    const std::vector<TransactionKind>& kinds() const noexcept { return kinds_; }
    const char* baseTable() const noexcept;
    // Table of a kind in this family, with its alias in queries ("k0" ...).
    const char* kindTable(TransactionKind kind) const;
    std::string kindAlias(TransactionKind kind) const;

    // "from <base> t [join main_block mb] <kind joins>": kinds of a one-kind mapper are inner joins.
    std::string fromClause() const;
    std::vector<std::shared_ptr<AppEntity>> select(soci::session& s, const Where& where, const std::string& order,
                                                   int64_t limit = -1, int64_t offset = 0) const;
    // The pending rows of these ids, in no defined order.
    std::vector<std::shared_ptr<AppEntity>> selectByIds(soci::session& s, const std::vector<int64_t>& ids) const;
    // select of every row, for an order that is total (it ends in the unique id), so that the join order
    // cannot change the result: SQLite's planner would scan the whole base table for a one-kind mapper even
    // when the kind table is empty, so there the kind table leads.
    std::vector<std::shared_ptr<AppEntity>> selectAllInTotalOrder(soci::session& s, const std::string& order,
                                                                  int64_t limit, int64_t offset) const;
    int64_t count(soci::session& s, const Where& where) const;
    // The same for a where that names only columns of t and mb (no kind columns).
    int64_t countInBlocks(soci::session& s, const Where& where) const;
    std::vector<int64_t> ids(soci::session& s, const Where& where) const;
    // Deletes kind rows, then base rows.
    void deleteIds(soci::session& s, const std::vector<int64_t>& ids) const;
    // The same for rows whose kind is known (id, kind): each kind table is asked only for its own rows.
    void deleteKinded(soci::session& s, const std::vector<std::pair<int64_t, TransactionKind>>& rows) const;
    // Inserts or overwrites one record of a kind of this family; draws the id from the family's sequence.
    // deleteFirst: rows (id, kind) deleted as by deleteKinded before the record is written; on PostgreSQL a new
    // record's write and these deletes are one statement, which waits like Query::eachLater in a transaction that
    // defers its statements: the record gets its id when it is sent, and `saved` runs then (at once elsewhere).
    void save(soci::session& s, AppEntity& record,
              const std::vector<std::pair<int64_t, TransactionKind>>& deleteFirst = {},
              std::function<void()> saved = {}) const;
    // The same for many records: multi-row inserts, ids drawn in list order.
    void saveAll(soci::session& s, const std::vector<AppEntity*>& records) const;

    const SortColumns& sorts() const noexcept { return sorts_; }

private:
    // The ids of these rows; refuses a kind of another family.
    std::vector<int64_t> idsOfKinds(const std::vector<std::pair<int64_t, TransactionKind>>& rows) const;
    void requireOwnKind(TransactionKind kind) const;
    // The ids of the rows of one kind, in list order.
    static std::vector<int64_t> idsOfKind(const std::vector<std::pair<int64_t, TransactionKind>>& rows,
                                          TransactionKind kind);
    // On PostgreSQL: one "<prefix><alias> as (delete ...)" per kind present, comma-separated.
    void appendKindDeletes(Query& q, const std::vector<std::pair<int64_t, TransactionKind>>& rows,
                           const char* aliasPrefix) const;
    std::string countFrom(bool withBlocks) const;
    std::vector<std::shared_ptr<AppEntity>> selectFrom(soci::session& s, const std::string& from, const Where& where,
                                                       const std::string& order, int64_t limit, int64_t offset) const;
    // drawnId: the statement's own expression for the id, written instead of the bound id.
    void appendKindRow(Query& q, const AppEntity& record, TransactionKind kind, int64_t id,
                       const char* drawnId = nullptr) const;
    void appendBaseRow(soci::session& s, Query& q, const AppEntity& record, std::map<std::string, int64_t>& blockIds,
                       const char* drawnId = nullptr) const;

    Dialect dialect_;
    bool confirmed_;
    std::vector<TransactionKind> kinds_;
    SortColumns sorts_;
};

}  // namespace velmora
