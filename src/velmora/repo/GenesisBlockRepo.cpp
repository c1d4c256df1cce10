/*
 * Adds the epoch queries to the common genesis block repository: one loads a full block by epoch
 * index, the other reads a few figures without building a block.
 */
#include "velmora/repo/GenesisBlockRepo.h"

namespace velmora {

// Two blocks with the same epoch index raise DatabaseException.
GenesisBlockRepo::Ptr GenesisBlockRepo::findOneByEpochIndex(int64_t epochIndex) const {
    return one(
        "b.epoch_index = ", [&](Query& q) { q.i64(epochIndex); }, "", true);
}

std::optional<GenesisBlockRepo::EpochFigures> GenesisBlockRepo::findTopEpochFigures() const {
    return read([&](soci::session& s) -> std::optional<EpochFigures> {
        // Tells an empty table apart from a row whose figures are 0, and carries the block id to
        // the key count below.
        std::optional<int64_t> id;
        EpochFigures out;
        query()
            .sql("select id, epoch_index, b_timestamp from genesis_block order by height desc limit 1")
            .each(s, [&](const soci::row& r) {
                id = rowread::i64(r, std::size_t{0});
                out.epochIndex = rowread::i64(r, std::size_t{1});
                out.timestamp = rowread::i64(r, std::size_t{2});
            });
        if (!id) return std::nullopt;
        out.promoters = query().sql("select count(*) from genesis_promoter where genesis_id = ").i64(*id).count(s);
        return out;
    });
}

}  // namespace velmora
