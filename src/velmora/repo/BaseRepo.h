#pragma once

#include <utility>

#include "velmora/db/Database.h"
#include "velmora/repo/SqlSupport.h"

namespace velmora {

// Common base of the repositories: every operation runs in the caller's transaction, or in one of its own
// when the caller has none (read-only for queries). Writes run at once, so constraint errors surface at the
// call that caused them.
class BaseRepo {
public:
    explicit BaseRepo(Database& db) : db_(db) {}
    virtual ~BaseRepo() = default;

    Database& database() const noexcept { return db_; }

protected:
    template <class F>
    auto read(F&& fn) const {
        return db_.inTransaction(TxMode::READ_ONLY, std::forward<F>(fn));
    }
    template <class F>
    auto write(F&& fn) const {
        return db_.inTransaction(TxMode::READ_WRITE, std::forward<F>(fn));
    }
    Query query() const { return Query(db_.dialect()); }
    Dialect dialect() const noexcept { return db_.dialect(); }

private:
    Database& db_;
};

// Throws std::invalid_argument naming the parameter when a required pointer argument is absent.
template <class P>
const P& required(const P& p, const char* name) {
    if (!p) throw std::invalid_argument(std::string(name) + " must not be null");
    return p;
}

}  // namespace velmora
