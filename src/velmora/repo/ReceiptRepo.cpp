/*
 * Reads, saves and deletes receipts, each linked to a main or genesis block by block_id. Loading
 * takes the receipt rows first and then fetches the linked blocks through both block repositories
 * in the same transaction. Saving needs a block that is already stored, found by its id or, when
 * that is 0, by its hash. Existing receipts are replaced by delete and insert, and new ones take
 * ids from receipt_seq.
 */
#include "velmora/repo/ReceiptRepo.h"

#include <soci/soci.h>

#include <map>
#include <stdexcept>

#include "velmora/db/DatabaseException.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"

namespace velmora {

std::vector<ReceiptRepo::Ptr> ReceiptRepo::select(const std::function<void(Query&)>& where, int64_t limit) const {
    return read([&](soci::session& s) {
        Query q = query();
        q.sql("select r.id, r.block_id, r.hash, r.result, r.transaction_hash from receipt r");
        if (where) where(q);
        if (limit >= 0) q.limitOffset(limit, 0);
        std::vector<Ptr> out;
        // Runs parallel to `out`: links[i] is the block id of out[i], kept until the blocks are
        // loaded.
        std::vector<int64_t> links;
        q.each(s, [&](const soci::row& r) {
            auto rc = std::make_shared<Receipt>();
            rc->setId(rowread::i64(r, "id"));
            rc->setHash(rowread::str(r, "hash"));
            rc->setResult(rowread::str(r, "result"));
            rc->setTransactionHash(rowread::str(r, "transaction_hash"));
            links.push_back(rowread::i64(r, "block_id"));
            out.push_back(std::move(rc));
        });
        if (out.empty()) return out;
        // Each distinct block once, from whichever kind table holds its id (ids are unique across both).
        std::map<int64_t, std::shared_ptr<const Block>> blocks;
        // The map removes repeats: links 7, 7, 9 give the ids 7 and 9, and both receipts of block
        // 7 share one block object. An id found in neither table keeps its null entry, so that
        // receipt's block is null.
        for (auto id : links) blocks.emplace(id, nullptr);
        std::vector<int64_t> ids;
        for (const auto& entry : blocks) ids.push_back(entry.first);
        for (auto& b : MainBlockRepo(database()).findAllByIdIn(ids)) blocks[b->getId()] = b;
        for (auto& b : GenesisBlockRepo(database()).findAllByIdIn(ids)) blocks[b->getId()] = b;
        for (std::size_t i = 0; i < out.size(); ++i) out[i]->setBlock(blocks[links[i]]);
        return out;
    });
}

ReceiptRepo::Ptr ReceiptRepo::findOneByTransactionHash(const std::string& transactionHash) const {
    // Two rows are enough to detect a duplicate without reading them all.
    auto rows = select([&](Query& q) { q.sql(" where r.transaction_hash = ").str(transactionHash); }, 2);
    if (rows.size() > 1) throw DatabaseException("query did not return a unique result");
    return rows.empty() ? nullptr : rows.front();
}

// Matches by id only: unlike save(), it does not look up a block with id 0 by its hash.
std::vector<ReceiptRepo::Ptr> ReceiptRepo::findAllByBlock(const Block& block) const {
    return select([&](Query& q) { q.sql(" where r.block_id = ").i64(block.getId()); });
}

std::vector<ReceiptRepo::Ptr> ReceiptRepo::findAllByBlockIn(
    const std::vector<std::shared_ptr<const Block>>& blocks) const {
    std::vector<int64_t> ids;
    // A null entry throws here, before a query has run.
    for (const auto& b : blocks) ids.push_back(required(b, "block")->getId());
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(ids)) {
        auto part = select([&](Query& q) { q.sql(" where r.block_id in ").in(chunk); });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Heights are resolved through the block tables, so this must run while the blocks are still
// stored; once they are gone, their receipts no longer match. A height held by both a main and a
// genesis block loses the receipts of both.
void ReceiptRepo::deleteAllByBlockHeightIn(const std::vector<int64_t>& heights) const {
    if (heights.empty()) return;
    write([&](soci::session& s) {
        for (const auto& chunk : chunked(heights)) {
            query()
                .sql("delete from receipt where block_id in (select id from main_block where height in ")
                .in(chunk)
                .sql(") or block_id in (select id from genesis_block where height in ")
                .in(chunk)
                .sql(")")
                .exec(s);
        }
    });
}

int64_t ReceiptRepo::count() const {
    return read([&](soci::session& s) { return query().sql("select count(*) from receipt").count(s); });
}

Receipt& ReceiptRepo::save(Receipt& receipt) const {
    const auto& block = receipt.getBlock();
    if (!block) throw std::invalid_argument("a receipt needs its stored block");
    write([&](soci::session& s) {
        // An id found by hash goes into the row only; the block object linked to the receipt keeps
        // its 0.
        int64_t blockId = block->getId();
        if (blockId == 0) {
            // The link may be a header copy taken before the block was saved: find the block by its hash.
            blockId = query()
                          .sql("select id from main_block where hash = ")
                          .str(block->getHash())
                          .sql(" union all select id from genesis_block where hash = ")
                          .str(block->getHash())
                          .optLong(s)
                          .value_or(0);
            if (blockId == 0) throw std::invalid_argument("a receipt needs its stored block");
        }
        const bool fresh = receipt.getId() == 0;
        if (fresh) {
            receipt.setId(nextSequenceValue(s, dialect(), "receipt_seq"));
        } else {
            // Deleting first frees the id for the insert below, and does no harm when the row is
            // not there.
            query().sql("delete from receipt where id = ").i64(receipt.getId()).exec(s);
        }
        try {
            query()
                .sql("insert into receipt (block_id, id, hash, result, transaction_hash) values (")
                .i64(blockId)
                .sql(", ")
                .i64(receipt.getId())
                .sql(", ")
                .str(receipt.getHash())
                .sql(", ")
                .str(receipt.getResult())
                .sql(", ")
                .str(receipt.getTransactionHash())
                .sql(")")
                .exec(s);
        } catch (...) {
            // A new receipt goes back to id 0, so that a later save treats it as new again.
            if (fresh) receipt.setId(0);
            throw;
        }
    });
    return receipt;
}

void ReceiptRepo::saveAll(const std::vector<Ptr>& receipts) const {
    // The whole list is checked before the transaction starts, so a null receipt or missing block
    // stops the call before anything is written.
    for (const auto& r : receipts) {
        if (!required(r, "receipt")->getBlock()) throw std::invalid_argument("a receipt needs its stored block");
    }
    write([&](soci::session& s) {
        // Links that are header copies taken before their block was saved are looked up once per block.
        std::map<std::string, int64_t> byHash;
        std::vector<int64_t> blockIds;
        blockIds.reserve(receipts.size());
        for (const auto& r : receipts) {
            int64_t blockId = r->getBlock()->getId();
            if (blockId == 0) {
                // emplace reports `inserted` only for the first receipt with this hash; later ones
                // reuse the stored id without a query.
                auto [it, inserted] = byHash.emplace(r->getBlock()->getHash(), 0);
                if (inserted) {
                    it->second = query()
                                     .sql("select id from main_block where hash = ")
                                     .str(r->getBlock()->getHash())
                                     .sql(" union all select id from genesis_block where hash = ")
                                     .str(r->getBlock()->getHash())
                                     .optLong(s)
                                     .value_or(0);
                }
                blockId = it->second;
                if (blockId == 0) throw std::invalid_argument("a receipt needs its stored block");
            }
            // Kept in list order, so that blockIds[j] belongs to receipts[j] when the rows are
            // written.
            blockIds.push_back(blockId);
        }
        // Overwrites go first; new receipts draw their ids in one go, in list order.
        std::vector<int64_t> replaced;
        std::vector<Receipt*> fresh;
        for (const auto& r : receipts) {
            if (r->getId() == 0)
                fresh.push_back(r.get());
            else
                replaced.push_back(r->getId());
        }
        // For receipts with ids 0, 12 and 0, row 12 is deleted, two new ids go to the first and
        // third, and three rows are inserted. The delete must come first, or the insert would meet
        // the old row 12.
        for (const auto& chunk : chunked(replaced)) query().sql("delete from receipt where id in ").in(chunk).exec(s);
        const auto ids = nextSequenceValues(s, dialect(), "receipt_seq", fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i]->setId(ids[i]);
        try {
            Query::insertRows(s, dialect(), "receipt", {"block_id", "id", "hash", "result", "transaction_hash"},
                              receipts.size(), [&](Query& q, std::size_t j) {
                                  // Values follow the order of the column list passed above, and
                                  // the two must be changed together.
                                  const Receipt& r = *receipts[j];
                                  q.sql("(")
                                      .i64(blockIds[j])
                                      .sql(", ")
                                      .i64(r.getId())
                                      .sql(", ")
                                      .str(r.getHash())
                                      .sql(", ")
                                      .str(r.getResult())
                                      .sql(", ")
                                      .str(r.getTransactionHash())
                                      .sql(")");
                              });
        } catch (...) {
            // Only the ids assigned in this call are cleared; receipts that were being overwritten
            // keep theirs.
            for (auto* r : fresh) r->setId(0);
            throw;
        }
    });
}

}  // namespace velmora
