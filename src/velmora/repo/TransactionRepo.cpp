/*
 * Answers questions about stored confirmed transactions by building a where clause for each and
 * handing it to mapper_, which joins the tables and builds the records. The clauses rely on the
 * mapper's aliases: t for the base table, mb for the main block. Database work runs inside the
 * inherited read or write callbacks, and lookups pass through list or page unless they need a row
 * limit, a bare column or a count. Long lists of hashes, ids or heights are split by chunked, with
 * one round of statements per chunk.
 */
#include "velmora/repo/TransactionRepo.h"

#include <soci/soci.h>

#include "velmora/db/DatabaseException.h"
#include "velmora/entity/block/MainBlock.h"

namespace velmora {

namespace {
const std::vector<TransactionKind> kAllConfirmed = {TransactionKind::TRANSFER, TransactionKind::REWARD,
                                                    TransactionKind::PROMOTER, TransactionKind::EXIT_PROMOTER,
                                                    TransactionKind::SLASHING, TransactionKind::TOKEN};

// The output keeps the length and order of the input: a record that is not a Transaction would
// become a null entry, not be dropped.
std::vector<TransactionRepo::Ptr> asTransactions(std::vector<std::shared_ptr<AppEntity>> in) {
    std::vector<TransactionRepo::Ptr> out;
    out.reserve(in.size());
    for (auto& e : in) out.push_back(std::dynamic_pointer_cast<Transaction>(e));
    return out;
}
}  // namespace

TransactionRepo::TransactionRepo(Database& db) : BaseRepo(db), mapper_(db.dialect(), true, kAllConfirmed) {}

// With a single kind the mapper uses an inner join, which is what narrows the shared queries to
// that kind.
TransactionRepo::TransactionRepo(Database& db, TransactionKind kind)
    : BaseRepo(db), mapper_(db.dialect(), true, {kind}) {}

std::vector<TransactionRepo::Ptr> TransactionRepo::list(const TransactionMapper::Where& where,
                                                        const std::string& order) const {
    return read([&](soci::session& s) { return asTransactions(mapper_.select(s, where, order)); });
}

Page<TransactionRepo::Ptr> TransactionRepo::page(const TransactionMapper::Where& where,
                                                 const AppPageRequest& request) const {
    const std::string order = mapper_.sorts().orderBy(dialect(), request);
    return read([&](soci::session& s) {
        Page<Ptr> out;
        // The total ignores paging: with 45 matches, page size 20 and offset 40, total is 45 while
        // content holds the last 5.
        out.total = mapper_.count(s, where);
        // A negative page size becomes limit 0, so it can't reach select as -1, the default limit
        // that list relies on for unpaged reads.
        out.content = asTransactions(
            mapper_.select(s, where, order, std::max<int64_t>(request.getPageSize(), 0), request.getOffset()));
        return out;
    });
}

TransactionRepo::Ptr TransactionRepo::findOneByHash(const std::string& hash) const {
    auto rows = read([&](soci::session& s) {
        // Limit 2 is just enough to notice a duplicate: if three rows share the hash, two are
        // fetched and the check below throws. Limit 1 would hide it.
        return asTransactions(mapper_.select(
            s, [&](Query& q) { q.sql(" where t.hash = ").str(hash); }, "", 2));
    });
    if (rows.size() > 1) throw DatabaseException("query did not return a unique result");
    return rows.empty() ? nullptr : rows.front();
}

std::vector<TransactionRepo::Ptr> TransactionRepo::findAllByHashIn(const std::vector<std::string>& hashes) const {
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(hashes)) {
        auto part = list([&](Query& q) { q.sql(" where t.hash in ").in(chunk); });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Bypasses mapper_, so no kind table or block is joined and a one-kind repository also reports
// hashes of other kinds.
std::vector<std::string> TransactionRepo::storedHashesIn(const std::vector<std::string>& hashes) const {
    return read([&](soci::session& s) {
        std::vector<std::string> out;
        for (const auto& chunk : chunked(hashes)) {
            Query q(dialect());
            // inArray writes the comparison operator itself, unlike in(), which follows a written
            // " in ".
            q.sql("select t.hash from \"transaction\" t where t.hash").inArray(chunk);
            q.each(s, [&](const soci::row& r) { out.push_back(rowread::str(r, "hash")); });
        }
        return out;
    });
}

std::vector<TransactionRepo::Ptr> TransactionRepo::findAll() const { return list(nullptr); }

Page<TransactionRepo::Ptr> TransactionRepo::findAll(const AppPageRequest& request) const {
    return page(nullptr, request);
}

Page<TransactionRepo::Ptr> TransactionRepo::findBySenderAddress(const std::string& senderAddress,
                                                                const AppPageRequest& request) const {
    return page([&](Query& q) { q.sql(" where t.sender_address = ").str(senderAddress); }, request);
}

std::vector<TransactionRepo::Ptr> TransactionRepo::findAllByBlock(const MainBlock& block) const {
    return list([&](Query& q) { q.sql(" where t.block_id = ").i64(block.getId()); });
}

std::vector<TransactionRepo::Ptr> TransactionRepo::findAllByBlockIn(
    const std::vector<std::shared_ptr<const MainBlock>>& blocks) const {
    std::vector<int64_t> ids;
    // Each block passes through required before the first query, so a failure there comes ahead of
    // any database work.
    for (const auto& b : blocks) ids.push_back(required(b, "block")->getId());
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(ids)) {
        auto part = list([&](Query& q) { q.sql(" where t.block_id in ").in(chunk); });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

int64_t TransactionRepo::countByBlock(const MainBlock& block) const {
    return read([&](soci::session& s) {
        // countInBlocks is allowed because the condition names only a t column; one on a kind
        // column would need count.
        return mapper_.countInBlocks(s, [&](Query& q) { q.sql(" where t.block_id = ").i64(block.getId()); });
    });
}

// Strictly greater: for height 100, blocks from 101 up are counted and block 100 is not.
int64_t TransactionRepo::countByBlockHeightGreaterThan(int64_t height) const {
    return read([&](soci::session& s) {
        return mapper_.countInBlocks(s, [&](Query& q) { q.sql(" where mb.height > ").i64(height); });
    });
}

void TransactionRepo::deleteAllByBlockHeightIn(const std::vector<int64_t>& heights) const {
    if (heights.empty()) return;
    write([&](soci::session& s) {
        for (const auto& chunk : chunked(heights)) {
            // Heights live on the block, while deletion goes by transaction id, so the ids are
            // read first, within the same write.
            mapper_.deleteIds(s, mapper_.ids(s, [&](Query& q) { q.sql(" where mb.height in ").in(chunk); }));
        }
    });
}

int64_t TransactionRepo::count() const {
    return read([&](soci::session& s) { return mapper_.count(s, nullptr); });
}

// The new id is set on the caller's object. Where PostgreSQL statements are deferred, that may
// happen only after this returns, so tx must outlive the sending.
Transaction& TransactionRepo::save(Transaction& tx) const {
    write([&](soci::session& s) { mapper_.save(s, tx); });
    return tx;
}

void TransactionRepo::saveAll(const std::vector<Ptr>& txs) const {
    std::vector<AppEntity*> records;
    // The raw pointers are borrowed; the caller's list keeps the records alive during the call.
    for (const auto& tx : txs) records.push_back(required(tx, "transaction").get());
    write([&](soci::session& s) { mapper_.saveAll(s, records); });
}

void TransactionRepo::remove(const Transaction& tx) const {
    // Only the id matters here; other fields of tx may differ from the stored row.
    write([&](soci::session& s) { mapper_.deleteIds(s, {tx.getId()}); });
}

void TransactionRepo::deleteAll() const {
    // All ids are held in memory before the first delete runs.
    write([&](soci::session& s) { mapper_.deleteIds(s, mapper_.ids(s, nullptr)); });
}

}  // namespace velmora
