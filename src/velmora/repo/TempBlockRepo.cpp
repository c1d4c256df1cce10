/*
 * Stores and reads the rows of temp_block, each a block held as a string beside its height.
 * Methods that return rows share select, while counts and extremes ask the database for a single
 * value. Reads run inside read and changes inside write, which hand over the session. A row with
 * id 0 counts as new and gets its id from temp_block_seq when saved; a row with another id
 * replaces what is stored under that id.
 */
#include "velmora/repo/TempBlockRepo.h"

#include <soci/soci.h>

namespace velmora {

// The callback writes everything after the table name, leading space and "where" included, so it
// can also add an order by. An empty callback reads the whole table, and a negative limit sets
// none.
std::vector<TempBlockRepo::Ptr> TempBlockRepo::select(const std::function<void(Query&)>& where, int64_t limit) const {
    return read([&](soci::session& s) {
        Query q = query();
        q.sql("select t.id, t.height, t.block from temp_block t");
        if (where) where(q);
        if (limit >= 0) q.limitOffset(limit, 0);
        std::vector<Ptr> out;
        q.each(s, [&](const soci::row& r) {
            auto row = std::make_shared<TempBlock>(rowread::i64(r, "height"), rowread::str(r, "block"));
            row->setId(rowread::i64(r, "id"));
            out.push_back(std::move(row));
        });
        return out;
    });
}

TempBlockRepo::Ptr TempBlockRepo::findFirstByHeight(int64_t height) const {
    // If a height has several rows, the one with the lowest id is returned.
    auto rows = select([&](Query& q) { q.sql(" where t.height = ").i64(height).sql(" order by t.id"); }, 1);
    return rows.empty() ? nullptr : rows.front();
}

std::vector<TempBlockRepo::Ptr> TempBlockRepo::findByHeightIn(const std::vector<int64_t>& heights) const {
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(heights)) {
        // Parts are appended chunk by chunk without an order by, so callers must not expect height
        // order.
        auto part = select([&](Query& q) { q.sql(" where t.height in ").in(chunk); });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

int64_t TempBlockRepo::countByHeightGreaterThan(int64_t height) const {
    return read([&](soci::session& s) {
        return query().sql("select count(*) from temp_block where height > ").i64(height).count(s);
    });
}

std::optional<int64_t> TempBlockRepo::maxHeight() const {
    // SQL's max over no rows is null, hence the optional result.
    return read([&](soci::session& s) { return query().sql("select max(height) from temp_block").optLong(s); });
}

std::optional<int64_t> TempBlockRepo::maxHeightBetween(int64_t from, int64_t to) const {
    return read([&](soci::session& s) {
        return query()
            .sql("select max(height) from temp_block where height >= ")
            .i64(from)
            .sql(" and height <= ")
            .i64(to)
            .optLong(s);
    });
}

std::optional<int64_t> TempBlockRepo::minHeight() const {
    return read([&](soci::session& s) { return query().sql("select min(height) from temp_block").optLong(s); });
}

void TempBlockRepo::truncate() const {
    write([&](soci::session& s) {
        // SQLite has no truncate statement.
        query().sql(dialect() == Dialect::POSTGRESQL ? "truncate table temp_block" : "delete from temp_block").exec(s);
    });
}

int64_t TempBlockRepo::count() const {
    return read([&](soci::session& s) { return query().sql("select count(*) from temp_block").count(s); });
}

TempBlock& TempBlockRepo::save(TempBlock& row) const {
    write([&](soci::session& s) {
        const bool fresh = row.getId() == 0;
        if (fresh) {
            row.setId(nextSequenceValue(s, dialect(), "temp_block_seq"));
        } else {
            // Deleting an id that is not stored removes nothing, so the insert below serves both
            // cases.
            query().sql("delete from temp_block where id = ").i64(row.getId()).exec(s);
        }
        try {
            query()
                .sql("insert into temp_block (height, id, block) values (")
                .i64(row.getHeight())
                .sql(", ")
                .i64(row.getId())
                .sql(", ")
                .str(row.getBlock())
                .sql(")")
                .exec(s);
        } catch (...) {
            // Back to 0, so that a second save draws an id again instead of taking the row for a
            // stored one.
            if (fresh) row.setId(0);
            throw;
        }
    });
    return row;
}

void TempBlockRepo::saveAll(const std::vector<Ptr>& rows) const {
    write([&](soci::session&) {
        for (const auto& r : rows) save(*required(r, "row"));
    });
}

}  // namespace velmora
