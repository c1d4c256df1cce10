/*
 * Reads, pages, counts, saves and deletes blocks of two kinds through one template, with the SQL
 * that differs per kind kept in BlockTable specialisations. Finders pass a condition, a callback
 * that appends its value and an ordering tail to select(), which runs the statement, maps the rows
 * and then lets afterLoad fetch child rows. Saving writes the block row before its children;
 * deleting goes the other way round. Nested calls join the transaction already open, so a page's
 * total and content belong together. Id 0 marks a block that has not been stored yet.
 */
#include "velmora/repo/BlockRepo.h"

#include <soci/soci.h>

#include <algorithm>
#include <map>

#include "velmora/db/DatabaseException.h"

namespace velmora {

namespace {

// The columns every block table shares.
void readHeader(const soci::row& r, Block& b) {
    // Fields are fetched by column name, so each kind's `columns` list must select all seven of
    // these, in whatever order.
    b.setId(rowread::i64(r, "id"));
    b.setTimestamp(rowread::i64(r, "b_timestamp"));
    b.setHeight(rowread::i64(r, "height"));
    b.setHash(rowread::str(r, "hash"));
    b.setPreviousHash(rowread::str(r, "previous_hash"));
    b.setPublicKey(rowread::str(r, "public_key"));
    b.setSignature(rowread::str(r, "signature"));
}

// What BlockRepo needs to know about a block kind. The primary template is only declared, so a
// kind without a specialisation fails to compile.
template <class B>
struct BlockTable;

// Main blocks have no child table here, so the three child hooks are empty; they must still exist
// because BlockRepo calls them for both kinds.
template <>
struct BlockTable<MainBlock> {
    static constexpr const char* table = "main_block";
    static constexpr const char* columns =
        "b.id, b.b_timestamp, b.height, b.hash, b.previous_hash, b.public_key, b.signature, b.transaction_merkle_hash,"
        " b.state_merkle_hash, b.receipt_merkle_hash";
    static std::shared_ptr<MainBlock> read(const soci::row& r) {
        auto b = std::make_shared<MainBlock>();
        readHeader(r, *b);
        b->setTransactionMerkleHash(rowread::str(r, "transaction_merkle_hash"));
        b->setStateMerkleHash(rowread::str(r, "state_merkle_hash"));
        b->setReceiptMerkleHash(rowread::str(r, "receipt_merkle_hash"));
        return b;
    }
    // Column names and values match by position alone: a new column needs its value at the same
    // place in the chain, and also an entry in update(), `columns` and read().
    static void insert(soci::session& s, Dialect d, const MainBlock& b) {
        Query(d)
            .sql(
                "insert into main_block (b_timestamp, height, id, hash, previous_hash, public_key, receipt_merkle_hash,"
                " signature, state_merkle_hash, transaction_merkle_hash) values (")
            .i64(b.getTimestamp())
            .sql(", ")
            .i64(b.getHeight())
            .sql(", ")
            .i64(b.getId())
            .sql(", ")
            .str(b.getHash())
            .sql(", ")
            .str(b.getPreviousHash())
            .sql(", ")
            .str(b.getPublicKey())
            .sql(", ")
            .str(b.getReceiptMerkleHash())
            .sql(", ")
            .str(b.getSignature())
            .sql(", ")
            .str(b.getStateMerkleHash())
            .sql(", ")
            .str(b.getTransactionMerkleHash())
            .sql(")")
            .exec(s);
    }
    // Returns the number of rows changed; save() takes 0 to mean that no row has this id.
    static long long update(soci::session& s, Dialect d, const MainBlock& b) {
        return Query(d)
            .sql("update main_block set b_timestamp = ")
            .i64(b.getTimestamp())
            .sql(", height = ")
            .i64(b.getHeight())
            .sql(", hash = ")
            .str(b.getHash())
            .sql(", previous_hash = ")
            .str(b.getPreviousHash())
            .sql(", public_key = ")
            .str(b.getPublicKey())
            .sql(", receipt_merkle_hash = ")
            .str(b.getReceiptMerkleHash())
            .sql(", signature = ")
            .str(b.getSignature())
            .sql(", state_merkle_hash = ")
            .str(b.getStateMerkleHash())
            .sql(", transaction_merkle_hash = ")
            .str(b.getTransactionMerkleHash())
            .sql(" where id = ")
            .i64(b.getId())
            .exec(s);
    }
    static void afterLoad(soci::session&, Dialect, std::vector<std::shared_ptr<MainBlock>>&) {}
    static void writeChildren(soci::session&, Dialect, const MainBlock&, bool) {}
    static void deleteChildren(soci::session&, Dialect, const std::vector<int64_t>&) {}
    static void sorts(SortColumns& s) {
        s.add("transactionMerkleHash", "b.transaction_merkle_hash", ColumnKind::TEXT)
            .add("stateMerkleHash", "b.state_merkle_hash", ColumnKind::TEXT)
            .add("receiptMerkleHash", "b.receipt_merkle_hash", ColumnKind::TEXT);
    }
};

// Genesis blocks add an ordered key list kept in genesis_promoter, one row per key, which the
// child hooks load, write and delete.
template <>
struct BlockTable<GenesisBlock> {
    static constexpr const char* table = "genesis_block";
    static constexpr const char* columns =
        "b.id, b.b_timestamp, b.height, b.hash, b.previous_hash, b.public_key, b.signature, b.epoch_index,"
        " b.active_anchor_count";
    static std::shared_ptr<GenesisBlock> read(const soci::row& r) {
        auto b = std::make_shared<GenesisBlock>();
        readHeader(r, *b);
        b->setEpochIndex(rowread::i64(r, "epoch_index"));
        b->setActiveAnchorCount(rowread::i32(r, "active_anchor_count"));
        return b;
    }
    static void insert(soci::session& s, Dialect d, const GenesisBlock& b) {
        Query(d)
            .sql(
                "insert into genesis_block (b_timestamp, epoch_index, active_anchor_count, height, id, hash,"
                " previous_hash, public_key, signature) values (")
            .i64(b.getTimestamp())
            .sql(", ")
            .i64(b.getEpochIndex())
            .sql(", ")
            .i32(b.getActiveAnchorCount())
            .sql(", ")
            .i64(b.getHeight())
            .sql(", ")
            .i64(b.getId())
            .sql(", ")
            .str(b.getHash())
            .sql(", ")
            .str(b.getPreviousHash())
            .sql(", ")
            .str(b.getPublicKey())
            .sql(", ")
            .str(b.getSignature())
            .sql(")")
            .exec(s);
    }
    static long long update(soci::session& s, Dialect d, const GenesisBlock& b) {
        return Query(d)
            .sql("update genesis_block set b_timestamp = ")
            .i64(b.getTimestamp())
            .sql(", epoch_index = ")
            .i64(b.getEpochIndex())
            .sql(", active_anchor_count = ")
            .i32(b.getActiveAnchorCount())
            .sql(", height = ")
            .i64(b.getHeight())
            .sql(", hash = ")
            .str(b.getHash())
            .sql(", previous_hash = ")
            .str(b.getPreviousHash())
            .sql(", public_key = ")
            .str(b.getPublicKey())
            .sql(", signature = ")
            .str(b.getSignature())
            .sql(" where id = ")
            .i64(b.getId())
            .exec(s);
    }
    // The key list in its written order (key_position), one query for all loaded blocks.
    static void afterLoad(soci::session& s, Dialect d, std::vector<std::shared_ptr<GenesisBlock>>& blocks) {
        if (blocks.empty()) return;
        std::map<int64_t, std::vector<std::string>> keys;
        std::vector<int64_t> ids;
        for (const auto& b : blocks) ids.push_back(b->getId());
        // All keys of a block come from a single chunk, as its id occurs once among the loaded
        // rows, so ordering within each query is enough to keep key_position order.
        for (const auto& chunk : chunked(ids)) {
            Query(d)
                .sql("select genesis_id, public_key from genesis_promoter where genesis_id in ")
                .in(chunk)
                .sql(" order by genesis_id, key_position")
                .each(s, [&](const soci::row& r) {
                    keys[rowread::i64(r, "genesis_id")].push_back(rowread::str(r, "public_key"));
                });
        }
        // operator[] yields an empty list for a block without key rows, so such a block ends up
        // with no keys rather than an error.
        for (auto& b : blocks) b->setActivePromoters(keys[b->getId()]);
    }
    // With `replacing`, the old key rows are deleted first, so a shorter or reordered list leaves
    // nothing of the previous one behind.
    static void writeChildren(soci::session& s, Dialect d, const GenesisBlock& b, bool replacing) {
        if (replacing) Query(d).sql("delete from genesis_promoter where genesis_id = ").i64(b.getId()).exec(s);
        const std::size_t kRowsPerStatement = rowsPerStatement(d, 3);
        const auto& keys = b.getActivePromoters();
        // Each statement takes several rows of three values. With 5 keys and room for 2 rows, i
        // runs 0, 2, 4 and the statements write positions 0-1, 2-3 and 4. j keeps counting across
        // statements, so key_position is the index in the whole list. An empty list writes
        // nothing.
        for (std::size_t i = 0; i < keys.size(); i += kRowsPerStatement) {
            Query q(d);
            q.sql("insert into genesis_promoter (genesis_id, public_key, key_position) values ");
            for (std::size_t j = i; j < std::min(keys.size(), i + kRowsPerStatement); ++j) {
                if (j > i) q.sql(", ");
                q.sql("(").i64(b.getId()).sql(", ").str(keys[j]).sql(", ").i32(static_cast<int32_t>(j)).sql(")");
            }
            q.exec(s);
        }
    }
    static void deleteChildren(soci::session& s, Dialect d, const std::vector<int64_t>& ids) {
        for (const auto& chunk : chunked(ids)) {
            Query(d).sql("delete from genesis_promoter where genesis_id in ").in(chunk).exec(s);
        }
    }
    static void sorts(SortColumns& s) {
        s.add("epochIndex", "b.epoch_index").add("activeAnchorCount", "b.active_anchor_count");
    }
};

// Maps the property names a page request may sort by to columns: the common ones plus those of the
// kind. The list is built once per block kind, on first use, and only read afterwards.
template <class B>
const SortColumns& blockSorts() {
    static const SortColumns sorts = [] {
        SortColumns s;
        s.add("id", "b.id")
            .add("timestamp", "b.b_timestamp")
            .add("height", "b.height")
            .add("hash", "b.hash", ColumnKind::TEXT)
            .add("previousHash", "b.previous_hash", ColumnKind::TEXT)
            .add("publicKey", "b.public_key", ColumnKind::TEXT)
            .add("signature", "b.signature", ColumnKind::TEXT);
        BlockTable<B>::sorts(s);
        return s;
    }();
    return sorts;
}

}  // namespace

// `where` stops just before its value, as in "b.height > ", and `bind` appends that value, so the
// two must be changed together. An empty `where` drops the condition and a null `bind` appends
// nothing. A negative limit means no limit, and the offset is then ignored.
template <class B>
std::vector<typename BlockRepo<B>::Ptr> BlockRepo<B>::select(const std::string& where,
                                                             const std::function<void(Query&)>& bind,
                                                             const std::string& tail, int64_t limit,
                                                             int64_t offset) const {
    return read([&](soci::session& s) {
        Query q = query();
        q.sql("select ").sql(BlockTable<B>::columns).sql(" from ").sql(BlockTable<B>::table).sql(" b");
        if (!where.empty()) q.sql(" where ").sql(where);
        if (bind) bind(q);
        q.sql(tail);
        if (limit >= 0) q.limitOffset(limit, offset);
        std::vector<Ptr> out;
        // The block rows are all collected before afterLoad runs its own query on the same
        // session, which also lets it fetch keys for the whole result instead of block by block.
        q.each(s, [&](const soci::row& r) { out.push_back(BlockTable<B>::read(r)); });
        BlockTable<B>::afterLoad(s, dialect(), out);
        return out;
    });
}

// Returns null when nothing matches. With `unique` two rows are requested, since a second one is
// enough to prove a duplicate and throw; without it the first row in `tail` order wins and further
// matches go unnoticed.
template <class B>
typename BlockRepo<B>::Ptr BlockRepo<B>::one(const std::string& where, const std::function<void(Query&)>& bind,
                                             const std::string& tail, bool unique) const {
    // The limit is part of the text: PostgreSQL plans a bound one anew at every run.
    auto rows = select(where, bind, tail + (unique ? " limit 2" : " limit 1"), -1);
    if (rows.size() > 1) throw DatabaseException("query did not return a unique result");
    return rows.empty() ? nullptr : rows.front();
}

template <class B>
typename BlockRepo<B>::Ptr BlockRepo<B>::findOneByHash(const std::string& hash) const {
    return one(
        "b.hash = ", [&](Query& q) { q.str(hash); }, "", true);
}

template <class B>
typename BlockRepo<B>::Ptr BlockRepo<B>::findTopByOrderByHeightDesc() const {
    return one("", nullptr, " order by b.height desc", false);
}

template <class B>
typename BlockRepo<B>::Ptr BlockRepo<B>::findTopByOrderByHeightAsc() const {
    return one("", nullptr, " order by b.height asc", false);
}

template <class B>
typename BlockRepo<B>::Ptr BlockRepo<B>::findFirstByPublicKeyOrderByHeightDesc(const std::string& publicKey) const {
    return one(
        "b.public_key = ", [&](Query& q) { q.str(publicKey); }, " order by b.height desc", false);
}

// The bound is exclusive: with heights 8, 9 and 10 stored, 10 gives the block at 9 and 8 gives
// null.
template <class B>
typename BlockRepo<B>::Ptr BlockRepo<B>::findFirstByHeightLessThanOrderByHeightDesc(int64_t height) const {
    return one(
        "b.height < ", [&](Query& q) { q.i64(height); }, " order by b.height desc", false);
}

template <class B>
typename BlockRepo<B>::Ptr BlockRepo<B>::findFirstByHeightGreaterThan(int64_t height) const {
    return one(
        "b.height > ", [&](Query& q) { q.i64(height); }, " order by b.height asc", false);
}

// No ordering is requested, so callers must not count on ascending heights.
template <class B>
std::vector<typename BlockRepo<B>::Ptr> BlockRepo<B>::findAllByHeightGreaterThan(int64_t height) const {
    return select(
        "b.height > ", [&](Query& q) { q.i64(height); }, "");
}

// Queries one chunk at a time and sorts the joined result here, because an `order by` in each
// query would order only its own chunk. Heights without a block are left out, so the result does
// not line up with the input by index.
template <class B>
std::vector<typename BlockRepo<B>::Ptr> BlockRepo<B>::findAllByHeightInOrderByHeight(
    const std::vector<int64_t>& heights) const {
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(heights)) {
        auto part = select(
            "b.height in ", [&](Query& q) { q.in(chunk); }, "");
        out.insert(out.end(), part.begin(), part.end());
    }
    std::sort(out.begin(), out.end(), [](const Ptr& a, const Ptr& b) { return a->getHeight() < b->getHeight(); });
    return out;
}

// Unknown ids are left out without an error, so callers match the blocks by getId() and not by
// position.
template <class B>
std::vector<typename BlockRepo<B>::Ptr> BlockRepo<B>::findAllByIdIn(const std::vector<int64_t>& ids) const {
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(ids)) {
        auto part = select(
            "b.id in ", [&](Query& q) { q.in(chunk); }, "");
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

template <class B>
std::vector<typename BlockRepo<B>::Ptr> BlockRepo<B>::findAll() const {
    return select("", nullptr, "");
}

template <class B>
Page<typename BlockRepo<B>::Ptr> BlockRepo<B>::findAll(const AppPageRequest& page) const {
    const std::string order = blockSorts<B>().orderBy(dialect(), page);
    return read([&](soci::session&) {
        Page<Ptr> out;
        out.total = count();
        // A negative page size is raised to 0, because select() would take it as no limit and
        // return the whole table.
        out.content = select("", nullptr, order, std::max<int64_t>(page.getPageSize(), 0), page.getOffset());
        return out;
    });
}

template <class B>
int64_t BlockRepo<B>::count() const {
    return read(
        [&](soci::session& s) { return query().sql("select count(*) from ").sql(BlockTable<B>::table).count(s); });
}

// Bounds in the wrong order match nothing: low 7 with high 5 gives 0.
template <class B>
int64_t BlockRepo<B>::countByHeightBetween(int64_t low, int64_t high) const {
    return read([&](soci::session& s) {
        return query()
            .sql("select count(*) from ")
            .sql(BlockTable<B>::table)
            .sql(" where height >= ")
            .i64(low)
            .sql(" and height <= ")
            .i64(high)
            .count(s);
    });
}

// Stays empty for an empty table, because the row callback then never runs. No block is built and
// afterLoad is skipped, so a genesis block's keys are not fetched.
template <class B>
std::optional<BlockHeightStamp> BlockRepo<B>::findEndHeightStamp(bool highest) const {
    return read([&](soci::session& s) {
        std::optional<BlockHeightStamp> out;
        query()
            .sql("select height, b_timestamp from ")
            .sql(BlockTable<B>::table)
            .sql(highest ? " order by height desc limit 1" : " order by height asc limit 1")
            .each(s, [&](const soci::row& r) {
                // Columns are read by position here, so the indexes must follow the select list.
                out = BlockHeightStamp{rowread::i64(r, std::size_t{0}), rowread::i64(r, std::size_t{1})};
            });
        return out;
    });
}

template <class B>
B& BlockRepo<B>::save(B& block) const {
    write([&](soci::session& s) {
        if (block.getId() == 0) {
            // Both kinds draw from the same sequence, so an id names one block across both tables;
            // ReceiptRepo relies on this when it looks up block ids in each.
            const int64_t id = nextSequenceValue(s, dialect(), "block_seq");
            block.setId(id);
            try {
                BlockTable<B>::insert(s, dialect(), block);
                BlockTable<B>::writeChildren(s, dialect(), block, false);
            } catch (...) {
                // After a failed insert the caller's object must look unsaved again; with the
                // drawn id left on it, the next save would take the update path.
                block.setId(0);
                throw;
            }
        } else {
            // A block that brings an id without a stored row is inserted under that id, and
            // nothing is drawn from the sequence.
            if (BlockTable<B>::update(s, dialect(), block) == 0) BlockTable<B>::insert(s, dialect(), block);
            BlockTable<B>::writeChildren(s, dialect(), block, true);
        }
    });
    return block;
}

template <class B>
void BlockRepo<B>::remove(const B& block) const {
    write([&](soci::session& s) {
        // Children go first, so that no key row is left pointing at a deleted block.
        BlockTable<B>::deleteChildren(s, dialect(), {block.getId()});
        query().sql("delete from ").sql(BlockTable<B>::table).sql(" where id = ").i64(block.getId()).exec(s);
    });
}

template <class B>
void BlockRepo<B>::deleteAll() const {
    write([&](soci::session& s) {
        // The ids are collected up front because deleteChildren works from an id list, while the
        // block rows go in one unconditional delete.
        std::vector<int64_t> ids;
        query().sql("select id from ").sql(BlockTable<B>::table).each(s, [&](const soci::row& r) {
            ids.push_back(rowread::i64(r, "id"));
        });
        BlockTable<B>::deleteChildren(s, dialect(), ids);
        query().sql("delete from ").sql(BlockTable<B>::table).exec(s);
    });
}

// The template members are defined in this source file and the header declares these
// instantiations extern, so a further block kind needs a line in both places as well as a
// BlockTable specialisation.
template class BlockRepo<MainBlock>;
template class BlockRepo<GenesisBlock>;

// On an empty table max() is SQL null, which equals nothing, so no row matches. The genesis test
// is strict: a main block at 100 is hidden by a genesis block at 101 but still returned with one
// at 100.
MainBlockRepo::Ptr MainBlockRepo::findTopUnlessGenesisAbove() const {
    const std::string where = std::string("b.height = (select max(m.height) from ") + BlockTable<MainBlock>::table +
                              " m) and not exists (select 1 from " + BlockTable<GenesisBlock>::table +
                              " g where g.height > b.height)";
    return one(where, nullptr, "", false);
}

}  // namespace velmora
