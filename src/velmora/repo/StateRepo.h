#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/state/State.h"
#include "velmora/entity/state/StateKind.h"
#include "velmora/repo/BaseRepo.h"

namespace velmora {

class AccountState;
class PromoterState;
class TokenState;
class TokenBalanceState;

// States of every kind (the family repository) or of one kind (the kind repositories below). Each kind has
// its own complete table; ids come from state_seq. "Nothing" is a null pointer.
class StateRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<State>;

    explicit StateRepo(Database& db);

    Ptr findOneByAddress(const std::string& address) const;
    // For a statement that reads a kind's rows of one address beside other things: the select of at most
    // `limit` of them (columns named as the rows read here), and the record of such a row.
    static void selectByAddress(Query& q, StateKind kind, const std::string& address, int limit);
    // The same with the address as `address` writes it into the statement (a bound value or a column).
    static void selectByAddress(Query& q, StateKind kind, const std::function<void(Query&)>& address, int limit);
    static Ptr fromRow(StateKind kind, const soci::row& r);
    // Every row of these addresses, one statement per kind and 500 addresses; in no particular order.
    std::vector<Ptr> findAllByAddressIn(const std::vector<std::string>& addresses) const;
    void deleteAllByAddressIn(const std::vector<std::string>& addresses) const;
    std::vector<Ptr> findAll() const;
    int64_t count() const;
    void deleteAll() const;
    // Inserts (id 0: a new id is set on the state) or overwrites the row with the state's id.
    State& save(State& state) const;
    void saveAll(const std::vector<Ptr>& states) const;

protected:
    StateRepo(Database& db, StateKind kind);
    std::vector<Ptr> select(StateKind kind, const std::string& where, const std::function<void(Query&)>& bind,
                            const std::string& order = "", int64_t limit = -1, int64_t offset = 0) const;
    Page<Ptr> page(StateKind kind, const std::string& where, const std::function<void(Query&)>& bind,
                   const AppPageRequest& request) const;
    Ptr unique(std::vector<Ptr> rows) const;

    // Rows of a kind repository as its record type.
    template <class T>
    static std::vector<std::shared_ptr<T>> typed(const std::vector<Ptr>& in) {
        std::vector<std::shared_ptr<T>> out;
        out.reserve(in.size());
        for (const auto& s : in) out.push_back(std::static_pointer_cast<T>(s));
        return out;
    }
    template <class T>
    static Page<std::shared_ptr<T>> typedPage(Page<Ptr> in) {
        return Page<std::shared_ptr<T>>{typed<T>(in.content), in.total};
    }

    std::vector<StateKind> kinds_;
};

}  // namespace velmora

// The kind repositories of this family, so that including the family header gives all of them.
#include "velmora/repo/AccountStateRepo.h"   // IWYU pragma: export
#include "velmora/repo/PromoterStateRepo.h"  // IWYU pragma: export
#include "velmora/repo/TokenBalanceRepo.h"   // IWYU pragma: export
#include "velmora/repo/TokenStateRepo.h"     // IWYU pragma: export
