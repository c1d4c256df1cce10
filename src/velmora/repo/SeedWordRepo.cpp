/*
 * Reads and writes the seed_word table. Both lookups go through one select, which turns a second
 * match into an error. The writes draw ids from seed_word_seq and set them in the caller's objects
 * before the insert; if the insert throws, newly drawn ids go back to 0, so that the objects still
 * count as new.
 */
#include "velmora/repo/SeedWordRepo.h"

#include <soci/soci.h>

#include <algorithm>
#include <stdexcept>

#include "velmora/db/DatabaseException.h"

namespace velmora {

std::vector<SeedWordRepo::Ptr> SeedWordRepo::select(const std::function<void(Query&)>& where) const {
    return read([&](soci::session& s) {
        Query q = query();
        q.sql("select w.id, w.ind, w.word from seed_word w");
        where(q);
        // Two rows are enough to tell a unique match from a duplicate without reading the rest.
        q.limitOffset(2, 0);
        std::vector<Ptr> out;
        q.each(s, [&](const soci::row& r) {
            auto w = std::make_shared<SeedWord>(rowread::i32(r, "ind"), rowread::str(r, "word"));
            w->setId(rowread::i64(r, "id"));
            out.push_back(std::move(w));
        });
        if (out.size() > 1) throw DatabaseException("query did not return a unique result");
        return out;
    });
}

SeedWord SeedWordRepo::findOneByIndex(int32_t index) const {
    auto rows = select([&](Query& q) { q.sql(" where w.ind = ").i32(index); });
    if (rows.empty()) throw DatabaseException("no seed word at index " + std::to_string(index));
    return *rows.front();
}

SeedWordRepo::Ptr SeedWordRepo::findOneByValue(const std::string& value) const {
    auto rows = select([&](Query& q) { q.sql(" where w.word = ").str(value); });
    return rows.empty() ? nullptr : rows.front();
}

int64_t SeedWordRepo::count() const {
    return read([&](soci::session& s) { return query().sql("select count(*) from seed_word").count(s); });
}

SeedWord& SeedWordRepo::save(SeedWord& word) const {
    write([&](soci::session& s) {
        // Id 0 marks a word that has no row yet.
        const bool fresh = word.getId() == 0;
        if (fresh) {
            word.setId(nextSequenceValue(s, dialect(), "seed_word_seq"));
        } else {
            // A stored word is replaced, not updated: delete, then insert under the same id. If
            // its row is already gone, the delete matches nothing and the insert still stores the
            // word.
            query().sql("delete from seed_word where id = ").i64(word.getId()).exec(s);
        }
        try {
            query()
                .sql("insert into seed_word (ind, id, word) values (")
                .i32(word.getIndex())
                .sql(", ")
                .i64(word.getId())
                .sql(", ")
                .str(word.getValue())
                .sql(")")
                .exec(s);
        } catch (...) {
            // Only an id drawn in this call is undone; a stored word keeps its own.
            if (fresh) word.setId(0);
            throw;
        }
    });
    return word;
}

void SeedWordRepo::saveAll(std::vector<SeedWord>& words) const {
    // Checked before an id is drawn, so one word that has an id refuses the whole list and leaves
    // it untouched.
    for (const auto& word : words) {
        if (word.getId() != 0) throw std::invalid_argument("saveAll takes new seed words only");
    }
    write([&](soci::session& s) {
        // The ids come back in ascending order, so pairing them by position gives ids that rise
        // with the list.
        const auto ids = nextSequenceValues(s, dialect(), "seed_word_seq", words.size());
        for (std::size_t i = 0; i < words.size(); ++i) words[i].setId(ids[i]);
        try {
            if (dialect() == Dialect::POSTGRESQL) {
                // The whole list as three array parameters in one statement: parsing and binding thousands of
                // parameters cost more than the insert itself. unnest keeps the list order.
                std::vector<int64_t> indexes;
                std::vector<std::string> values;
                indexes.reserve(words.size());
                values.reserve(words.size());
                for (const auto& word : words) {
                    indexes.push_back(word.getIndex());
                    values.push_back(word.getValue());
                }
                // unnest pairs the arrays by position: row i gets indexes[i], ids[i] and
                // values[i], so all three must be equally long and stand in the order of the
                // column list.
                query()
                    .sql("insert into seed_word (ind, id, word) select * from unnest(cast(")
                    .str(arrayLiteral(indexes))
                    .sql(" as integer[]), cast(")
                    .str(arrayLiteral(ids))
                    .sql(" as bigint[]), cast(")
                    .str(arrayLiteral(values))
                    .sql(" as varchar[]))")
                    .exec(s);
                return;
            }
            // Three parameters a row: on SQLite 64 / 3 gives 21 rows, so 50 words go out as 21, 21
            // and 8.
            const std::size_t kRowsPerStatement = rowsPerStatement(dialect(), 3);
            for (std::size_t i = 0; i < words.size(); i += kRowsPerStatement) {
                Query q = query();
                q.sql("insert into seed_word (ind, id, word) values ");
                for (std::size_t j = i; j < std::min(words.size(), i + kRowsPerStatement); ++j) {
                    if (j > i) q.sql(", ");
                    q.sql("(").i32(words[j].getIndex()).sql(", ").i64(words[j].getId()).sql(", ");
                    q.str(words[j].getValue()).sql(")");
                }
                q.exec(s);
            }
        } catch (...) {
            // All ids were 0 on entry, so this restores the list as the caller passed it.
            for (auto& word : words) word.setId(0);
            throw;
        }
    });
}

}  // namespace velmora
