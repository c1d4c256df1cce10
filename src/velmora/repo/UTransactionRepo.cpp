#include "velmora/repo/UTransactionRepo.h"

#include <soci/soci.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "velmora/db/DatabaseException.h"
#include "velmora/repo/StateRepo.h"

namespace velmora {

namespace {
const std::vector<TransactionKind> kAllPending = {TransactionKind::TRANSFER, TransactionKind::PROMOTER,
                                                  TransactionKind::EXIT_PROMOTER, TransactionKind::SLASHING,
                                                  TransactionKind::TOKEN};

// The kinds whose kind row holds a coin amount the sender spends.
bool carriesAmount(TransactionKind kind) {
    return kind == TransactionKind::TRANSFER || kind == TransactionKind::PROMOTER;
}

// The hash's standing as two select-list items: p_confirmed (its count among the confirmed) and p_pending (the
// pooled id, from `from`, a from clause over the base table aliased t).
// `hash` writes the hash into the statement (a bound value or a column).
void appendStanding(Query& q, const std::function<void(Query&)>& hash, const std::string& from) {
    q.sql("(select count(*) from \"transaction\" where hash = ");
    hash(q);
    q.sql(") as p_confirmed, (select t.id").sql(from).sql(" where t.hash = ");
    hash(q);
    q.sql(") as p_pending");
}

// Asks of one kind read together on PostgreSQL: a statement text per count, kept prepared like any other.
constexpr std::size_t kAsksPerStatement = 16;

std::vector<UTransactionRepo::Ptr> asPending(std::vector<std::shared_ptr<AppEntity>> in) {
    std::vector<UTransactionRepo::Ptr> out;
    out.reserve(in.size());
    for (auto& e : in) out.push_back(std::dynamic_pointer_cast<UnconfirmedTransaction>(e));
    return out;
}
UPoolIndex::Entry entryOf(const UnconfirmedTransaction& tx) {
    return {tx.getId(), tx.kind(), tx.getSenderAddress(), tx.getNonce(), tx.getFee()};
}
}  // namespace

UTransactionRepo::UTransactionRepo(Database& db)
    : BaseRepo(db),
      mapper_(db.dialect(), false, kAllPending),
      senderPoolText_(senderPoolText(mapper_, db.dialect())),
      shared_(std::make_shared<Shared>()),
      index_(shared_->index) {}

UTransactionRepo::UTransactionRepo(Database& db, TransactionKind kind)
    : BaseRepo(db),
      mapper_(db.dialect(), false, {kind}),
      senderPoolText_(senderPoolText(mapper_, db.dialect())),
      shared_(std::make_shared<Shared>()),
      index_(shared_->index) {}

UTransactionRepo::UTransactionRepo(const UTransactionRepo& family, TransactionKind kind)
    : BaseRepo(family.database()),
      mapper_(family.dialect(), false, {kind}),
      senderPoolText_(senderPoolText(mapper_, family.dialect())),
      shared_(family.shared_),
      index_(shared_->index) {}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::list(const TransactionMapper::Where& where) const {
    return read([&](soci::session& s) { return asPending(mapper_.select(s, where, "")); });
}

Page<UTransactionRepo::Ptr> UTransactionRepo::page(const TransactionMapper::Where& where,
                                                   const AppPageRequest& request) const {
    const std::string order = mapper_.sorts().orderBy(dialect(), request);
    return read([&](soci::session& s) {
        Page<Ptr> out;
        out.total = mapper_.count(s, where);
        out.content = asPending(
            mapper_.select(s, where, order, std::max<int64_t>(request.getPageSize(), 0), request.getOffset()));
        return out;
    });
}

UTransactionRepo::Ptr UTransactionRepo::findOneByHash(const std::string& hash) const {
    auto rows = read([&](soci::session& s) {
        return asPending(mapper_.select(
            s, [&](Query& q) { q.sql(" where t.hash = ").str(hash); }, "", 2));
    });
    if (rows.size() > 1) throw DatabaseException("query did not return a unique result");
    return rows.empty() ? nullptr : rows.front();
}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::findAllBySenderAddress(const std::string& senderAddress) const {
    return list([&](Query& q) { q.sql(" where t.sender_address = ").str(senderAddress); });
}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::findAllByHashIn(const std::vector<std::string>& hashes) const {
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(hashes)) {
        auto part = list([&](Query& q) { q.sql(" where t.hash in ").in(chunk); });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::findAllBySenderAddressIn(
    const std::vector<std::string>& senderAddresses) const {
    std::vector<Ptr> out;
    for (const auto& chunk : chunked(senderAddresses)) {
        auto part = list([&](Query& q) { q.sql(" where t.sender_address in ").in(chunk); });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<UTransactionRepo::Key> UTransactionRepo::keysWhere(const std::function<void(Query&)>& clause) const {
    return read([&](soci::session& s) {
        std::vector<Key> out;
        Query q(dialect());
        q.sql("select t.id, t.hash, t.sender_address, t.nonce");
        for (auto kind : mapper_.kinds()) {
            const auto a = mapper_.kindAlias(kind);
            q.sql(", ").sql(a).sql(".id as ").sql(a).sql("_id");
        }
        q.sql(mapper_.fromClause());
        clause(q);
        q.each(s, [&](const soci::row& r) {
            // The first kind table holding the id, as the records' read takes it.
            std::optional<TransactionKind> kindRow;
            for (auto kind : mapper_.kinds()) {
                if (!rowread::isNull(r, mapper_.kindAlias(kind) + "_id")) {
                    kindRow = kind;
                    break;
                }
            }
            // As the records' read would: a base row without its kind row is a broken store.
            if (!kindRow) {
                throw DatabaseException("stored transaction " + std::to_string(rowread::i64(r, "id")) +
                                        " has no kind row");
            }
            out.push_back({rowread::i64(r, "id"), rowread::str(r, "hash"), rowread::str(r, "sender_address"),
                           rowread::i64(r, "nonce"), *kindRow});
        });
        return out;
    });
}

std::vector<UTransactionRepo::Spending> UTransactionRepo::spendingBySenderAddress(
    const std::string& senderAddress) const {
    return read([&](soci::session& s) {
        Query q(dialect());
        q.sql("select t.id, t.hash, t.nonce, ").sql(selectColumn(dialect(), "t", "fee", ColumnKind::COIN, "fee"));
        // Read by position (an admission reads every row of the sender's pool): after the four base columns,
        // each kind's id, and its amount when it carries one.
        struct KindColumns {
            TransactionKind kind;
            std::size_t id;
            std::size_t amount;
        };
        std::vector<KindColumns> columns;
        std::size_t next = 4;
        for (auto kind : mapper_.kinds()) {
            const auto a = mapper_.kindAlias(kind);
            q.sql(", ").sql(a).sql(".id as ").sql(a).sql("_id");
            KindColumns c{kind, next++, 0};
            if (carriesAmount(kind)) {
                q.sql(", ").sql(selectColumn(dialect(), a, "amount", ColumnKind::COIN, a + "_amount"));
                c.amount = next++;
            }
            columns.push_back(c);
        }
        q.sql(mapper_.fromClause()).sql(" where t.sender_address = ").str(senderAddress);
        constexpr std::size_t kId = 0, kHash = 1, kNonce = 2, kFee = 3;
        std::vector<Spending> out;
        q.each(s, [&](const soci::row& r) {
            Spending row{rowread::i64(r, kId),      rowread::str(r, kHash), rowread::i64(r, kNonce),
                         TransactionKind::TRANSFER, rowread::coin(r, kFee), Decimal()};
            bool kindRow = false;
            // The first kind row found decides, as when the record is built.
            for (const auto& c : columns) {
                if (rowread::isNull(r, c.id)) continue;
                row.kind = c.kind;
                if (carriesAmount(c.kind)) row.amount = rowread::coin(r, c.amount);
                kindRow = true;
                break;
            }
            if (!kindRow) {
                throw DatabaseException("stored transaction " + std::to_string(row.id) + " has no kind row");
            }
            out.push_back(std::move(row));
        });
        return out;
    });
}

std::string UTransactionRepo::standingFromOf(TransactionKind kind) const {
    // The standing of a one-kind repository of `kind`: its kind row must be there.
    return std::string(" from ") + mapper_.baseTable() + " t join " + mapper_.kindTable(kind) + " h on h.id = t.id";
}

UTransactionRepo::SenderPoolText UTransactionRepo::senderPoolText(const TransactionMapper& mapper, Dialect dialect) {
    const bool pg = dialect == Dialect::POSTGRESQL;
    const auto exact = [pg](const std::string& sum) { return pg ? "cast(" + sum + " as varchar)" : sum; };
    // The amount as the records' read takes it, from the first kind row found, and null for a row without one,
    // which the count of amounts leaves out. A case stops at its first match, and transfers come first: only
    // they are joined, and every other kind is looked up for the rows that reach it. On PostgreSQL the join
    // probes the kind table per row of the sender (a lateral subquery the planner keeps): its planner would
    // rather hash the whole pool's kind table.
    std::string from = std::string(" from ") + mapper.baseTable() + " t";
    std::string amount = "case";
    bool joined = false;
    for (auto k : mapper.kinds()) {
        const auto a = mapper.kindAlias(k);
        const std::string where = std::string(" from ") + mapper.kindTable(k) + " " + a + " where " + a + ".id = t.id";
        if (carriesAmount(k) && !joined) {
            if (pg) {
                from += std::string(" left join lateral (select ") + a + ".id, " + a + ".amount" + where +
                        " offset 0) " + a + " on true";
            } else {
                from += std::string(" left join ") + mapper.kindTable(k) + " " + a + " on " + a + ".id = t.id";
            }
            joined = true;
            amount += " when " + a + ".id is not null then " + a + ".amount";
        } else {
            amount += " when exists (select 1" + where + ") then " +
                      (carriesAmount(k) ? "(select " + a + ".amount" + where + ")" : std::string("0"));
        }
    }
    amount += " else null end";
    SenderPoolText out;
    out.head = "select count(*) as p_count, " + exact("sum(t.fee)") + " as p_fees, " + exact("sum(" + amount + ")") +
               " as p_amounts, count(*) - count(" + amount + ") as p_orphans, ";
    out.from = from + " where t.sender_address = ";
    return out;
}

void UTransactionRepo::appendPoolAggregate(Query& q, const SenderPoolTerms& terms, TransactionKind kind) const {
    q.sql(senderPoolText_.head);
    if (dialect() == Dialect::POSTGRESQL) {
        q.sql("(select u.hash from ").sql(mapper_.baseTable()).sql(" u where u.sender_address = ");
        terms.sender(q);
        q.sql(" and u.nonce = ");
        terms.nonce(q);
        q.sql(" and u.hash <> ");
        terms.hash(q);
        q.sql(" order by u.id limit 1) as p_twin, ");
    } else {
        // The twin in the same pass over the sender's rows: with exactly one min() in an aggregate, SQLite
        // takes a bare column from the row that holds the minimum, here the lowest id at the nonce.
        q.sql("case when min(case when t.nonce = ");
        terms.nonce(q);
        q.sql(" and t.hash <> ");
        terms.hash(q);
        q.sql(" then t.id end) is not null then t.hash end as p_twin, ");
    }
    appendStanding(q, terms.hash, standingFromOf(kind));
    q.sql(senderPoolText_.from);
    terms.sender(q);
}

Query UTransactionRepo::senderPoolQuery(const SenderPoolAsk& ask) const {
    // The pool's aggregate row, with the hash's standing beside it, joined to at most two account rows
    // (two tell that the store's own read must report them).
    const SenderPoolTerms bound{[&](Query& q) { q.str(ask.senderAddress); }, [&](Query& q) { q.i64(ask.nonce); },
                                [&](Query& q) { q.str(ask.hash); }, [&](Query& q) { q.str(ask.accountKey); }};
    Query q(dialect());
    q.sql("select p.*, a.* from (");
    appendPoolAggregate(q, bound, ask.kind);
    q.sql(") p left join (");
    StateRepo::selectByAddress(q, StateKind::ACCOUNT, bound.account, 2);
    q.sql(") a on 1 = 1");
    return q;
}

Query UTransactionRepo::senderPoolsQuery(const std::vector<const SenderPoolAsk*>& asks) const {
    // senderPoolQuery's rows for each ask of a list (all of one kind), each row with the ask's place in the list
    // (p_member): one statement, so that the server starts its plan once instead of once per ask.
    Query q(dialect());
    q.sql("select p.*, a.*, m.ord as p_member from (values ");
    for (std::size_t i = 0; i < asks.size(); ++i) {
        q.sql(i == 0 ? "(" : ", (").sql(std::to_string(i)).sql(", cast(").str(asks[i]->senderAddress);
        q.sql(" as varchar), cast(").i64(asks[i]->nonce).sql(" as bigint), cast(").str(asks[i]->hash);
        q.sql(" as varchar), cast(").str(asks[i]->accountKey).sql(" as varchar))");
    }
    q.sql(") m (ord, sender, nonce, hash, account) cross join lateral (");
    const auto column = [](const char* name) { return [name](Query& to) { to.sql(name); }; };
    const SenderPoolTerms listed{column("m.sender"), column("m.nonce"), column("m.hash"), column("m.account")};
    appendPoolAggregate(q, listed, asks.front()->kind);
    q.sql(") p left join lateral (");
    StateRepo::selectByAddress(q, StateKind::ACCOUNT, listed.account, 2);
    q.sql(") a on true order by m.ord");
    return q;
}

// The rows of senderPoolQuery as they arrive, then what they tell.
struct UTransactionRepo::SenderPoolReading {
    SenderPool out;
    bool orphans = false;
    int accounts = 0;

    void row(const soci::row& r, bool pg) {
        if (accounts++ > 0) return;  // the pool's part repeats
        out.count = rowread::i64(r, std::size_t{0});
        orphans = out.count > 0 && rowread::i64(r, std::size_t{3}) > 0;
        if (out.count > 0 && !orphans) {  // the sums count then (the amounts' sum is null without amounts)
            // SQLite gives a computed column as text, here the integer count of 10^-8 units it stores.
            const auto sum = [&](std::size_t pos) {
                return pg ? rowread::coin(r, pos) : Decimal::of(rowread::i64(r, pos), 8);
            };
            out.fees = sum(1);
            out.amounts = sum(2);
            if (!rowread::isNull(r, std::size_t{4})) out.twinHash = rowread::str(r, std::size_t{4});
        }
        out.standing.confirmed = rowread::i64(r, std::size_t{5}) > 0;
        if (!rowread::isNull(r, std::size_t{6})) out.standing.pendingId = rowread::i64(r, std::size_t{6});
        out.account = rowread::isNull(r, "id") ? nullptr : StateRepo::fromRow(StateKind::ACCOUNT, r);
    }
};

UTransactionRepo::SenderPool UTransactionRepo::senderPoolFromRows(SenderPool out, const SenderPoolAsk& ask) const {
    out.count = 0;
    out.fees = Decimal();
    out.amounts = Decimal();
    out.twinHash.reset();
    for (const auto& p : spendingBySenderAddress(ask.senderAddress)) {
        ++out.count;
        out.fees = out.fees.add(p.fee);
        out.amounts = out.amounts.add(p.amount);
        if (!out.twinHash && p.nonce == ask.nonce && p.hash != ask.hash) out.twinHash = p.hash;
    }
    return out;
}

UTransactionRepo::SenderPool UTransactionRepo::senderPoolRead(SenderPoolReading reading,
                                                              const SenderPoolAsk& ask) const {
    if (reading.accounts != 1) reading.out.account.reset();
    return reading.orphans ? senderPoolFromRows(std::move(reading.out), ask) : std::move(reading.out);
}

UTransactionRepo::SenderPool UTransactionRepo::senderPool(const std::string& senderAddress, int64_t nonce,
                                                          const std::string& hash, TransactionKind kind,
                                                          const std::string& accountKey) const {
    const SenderPoolAsk ask{senderAddress, nonce, hash, kind, accountKey};
    return read([&](soci::session& s) {
        const bool pg = dialect() == Dialect::POSTGRESQL;
        SenderPoolReading reading;
        try {
            senderPoolQuery(ask).each(s, [&](const soci::row& r) { reading.row(r, pg); });
        } catch (const std::exception&) {
            // SQLite's sum stops at its integer range, where the records' decimals go on (the failed select
            // leaves the transaction as it was); PostgreSQL's never stops.
            if (pg) throw;
            SenderPool apart;
            apart.standing = standingOf(s, hash, standingFromOf(kind));
            return senderPoolFromRows(std::move(apart), ask);
        }
        return senderPoolRead(std::move(reading), ask);
    });
}

std::vector<UTransactionRepo::SenderPool> UTransactionRepo::senderPools(const std::vector<SenderPoolAsk>& asks,
                                                                        const std::function<void()>& meanwhile) const {
    std::vector<SenderPool> out;
    out.reserve(asks.size());
    if (dialect() != Dialect::POSTGRESQL) {
        if (meanwhile) meanwhile();
        for (const auto& a : asks) out.push_back(senderPool(a.senderAddress, a.nonce, a.hash, a.kind, a.accountKey));
        return out;
    }
    return read([&](soci::session& s) {
        std::vector<SenderPoolReading> readings(asks.size());  // filled as the rows arrive: never resized
        std::map<TransactionKind, std::vector<std::size_t>> byKind;
        for (std::size_t i = 0; i < asks.size(); ++i) byKind[asks[i].kind].push_back(i);
        for (const auto& [kind, places] : byKind) {
            for (std::size_t from = 0; from < places.size(); from += kAsksPerStatement) {
                const std::size_t to = std::min(places.size(), from + kAsksPerStatement);
                if (to - from == 1) {  // the lone admission's statement, kept prepared already
                    SenderPoolReading* reading = &readings[places[from]];
                    senderPoolQuery(asks[places[from]]).eachLater(s, [reading](const soci::row& r) {
                        reading->row(r, true);
                    });
                    continue;
                }
                std::vector<const SenderPoolAsk*> listed;
                std::vector<SenderPoolReading*> members;
                for (std::size_t i = from; i < to; ++i) {
                    listed.push_back(&asks[places[i]]);
                    members.push_back(&readings[places[i]]);
                }
                senderPoolsQuery(listed).eachLater(s, [members = std::move(members)](const soci::row& r) {
                    members.at(static_cast<std::size_t>(rowread::i64(r, "p_member")))->row(r, true);
                });
            }
        }
        Database::sendDeferred(meanwhile);
        for (std::size_t i = 0; i < asks.size(); ++i) out.push_back(senderPoolRead(std::move(readings[i]), asks[i]));
        return out;
    });
}

std::vector<UTransactionRepo::Key> UTransactionRepo::keysByHashIn(const std::vector<std::string>& hashes) const {
    std::vector<Key> out;
    for (const auto& chunk : chunked(hashes)) {
        auto part = keysWhere([&](Query& q) { q.sql(" where t.hash in ").in(chunk); });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<UTransactionRepo::Key> UTransactionRepo::keysBelowNonce(
    const std::vector<std::pair<std::string, int64_t>>& senderNonces) const {
    std::vector<Key> out;
    // A list of (sender, nonce) pairs joined on the sender index: only the rows below each bound are read, and the
    // statement grows linearly (a chain of ORs costs the planner quadratic time).
    for (const auto& chunk : chunked(senderNonces, 250)) {
        auto part = keysWhere([&](Query& q) {
            q.sql(" join (values ");
            // Filled like an IN list, with a pair no row can match (no nonce is below the least one).
            const std::size_t size = q.inListSize(chunk.size());
            for (std::size_t i = 0; i < size; ++i) {
                const bool real = i < chunk.size();
                q.sql(i == 0 ? "(" : ", (").str(real ? chunk[i].first : std::string());
                q.sql(", cast(").i64(real ? chunk[i].second : std::numeric_limits<int64_t>::min()).sql(" as bigint))");
            }
            q.sql(") b on t.sender_address = b.column1 and t.nonce < b.column2");
        });
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::optional<std::vector<std::pair<int64_t, TransactionKind>>> UTransactionRepo::indexedBelowNonce(
    const std::vector<std::pair<std::string, int64_t>>& senderNonces) const {
    // Pool writes are made under the chain write lock, as pruning is: none can open between this look and the
    // index's answer.
    if (shared_->openWrites.load() != 0) return std::nullopt;
    auto rows = index_.belowNonce(senderNonces);
    if (!rows) return std::nullopt;
    // A kind instance answers for its own kind only, as its table read does.
    std::erase_if(*rows, [&](const auto& row) {
        return std::find(mapper_.kinds().begin(), mapper_.kinds().end(), row.second) == mapper_.kinds().end();
    });
    return rows;
}

void UTransactionRepo::deleteBelowNonce(const std::vector<std::pair<std::string, int64_t>>& senderNonces) const {
    write([&](soci::session&) {
        // Loaded here when nothing has loaded it yet (no admission since the start): one read of the pool
        // instead of one per block.
        if (!index_.loaded() && shared_->openWrites.load() == 0) loadIndex();
        auto rows = indexedBelowNonce(senderNonces);
        if (!rows) {
            rows.emplace();
            for (const auto& key : keysBelowNonce(senderNonces)) rows->emplace_back(key.id, key.kind);
        }
        if (!rows->empty()) deleteKinded(*rows);
    });
}

Page<UTransactionRepo::Ptr> UTransactionRepo::findBySenderAddress(const std::string& senderAddress,
                                                                  const AppPageRequest& request) const {
    return page([&](Query& q) { q.sql(" where t.sender_address = ").str(senderAddress); }, request);
}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::findAllByOrderByFeeDesc(const AppPageRequest& request) const {
    const std::string order = mapper_.sorts().orderBy(dialect(), request, "t.fee desc");
    const auto& sortBy = request.getSortBy();
    const bool total = std::find(sortBy.begin(), sortBy.end(), "id") != sortBy.end();
    const int64_t limit = std::max<int64_t>(request.getPageSize(), 0);
    return read([&](soci::session& s) {
        // A one-kind page by fee, then id: its ids from the index when that is in step with the table (as for
        // pruning), so that the table is not sorted for it.
        if (mapper_.kinds().size() == 1 && sortBy.size() == 1 && sortBy.front() == "id" &&
            request.getSortDirection() == SortDirection::ASC && shared_->openWrites.load() == 0) {
            if (auto ids = index_.feePage(mapper_.kinds().front(), request.getOffset(), limit)) {
                if (auto page = byIdsInOrder(*ids)) return std::move(*page);
            }
        }
        return asPending(total ? mapper_.selectAllInTotalOrder(s, order, limit, request.getOffset())
                               : mapper_.select(s, nullptr, order, limit, request.getOffset()));
    });
}

std::optional<std::vector<UTransactionRepo::Ptr>> UTransactionRepo::byIdsInOrder(
    const std::vector<int64_t>& ids) const {
    std::unordered_map<int64_t, std::size_t> position;
    for (std::size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
    std::vector<Ptr> out(ids.size());
    for (const auto& chunk : chunked(ids)) {
        for (auto& tx : read([&](soci::session& s) { return asPending(mapper_.selectByIds(s, chunk)); })) {
            auto at = position.find(tx->getId());
            if (at == position.end()) return std::nullopt;
            out[at->second] = std::move(tx);
        }
    }
    for (const auto& tx : out) {
        if (!tx) return std::nullopt;  // a row the index holds is not there: let the table answer
    }
    return out;
}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::findAll() const { return list(nullptr); }

Page<UTransactionRepo::Ptr> UTransactionRepo::findAll(const AppPageRequest& request) const {
    return page(nullptr, request);
}

int64_t UTransactionRepo::count() const {
    return read([&](soci::session& s) { return mapper_.count(s, nullptr); });
}

UnconfirmedTransaction& UTransactionRepo::save(UnconfirmedTransaction& tx) const { return save(tx, {}); }

UnconfirmedTransaction& UTransactionRepo::save(UnconfirmedTransaction& tx, const std::vector<Key>& deleteFirst) const {
    std::vector<std::pair<int64_t, TransactionKind>> rows;
    std::vector<int64_t> ids;
    rows.reserve(deleteFirst.size());
    ids.reserve(deleteFirst.size());
    for (const auto& key : deleteFirst) {
        rows.emplace_back(key.id, key.kind);
        ids.push_back(key.id);
    }
    write([&](soci::session& s) {
        openWrite();
        // The record's id may come only once its write is sent (a transaction that defers its statements): until
        // then the row counts for this transaction under a stand-in id.
        auto entries = std::make_shared<std::vector<UPoolIndex::Entry>>(1, entryOf(tx));
        entries->front().id = UPoolIndex::standInId();
        mapper_.save(s, tx, rows, [&tx, entries] { entries->front() = entryOf(tx); });
        if (!ids.empty()) afterCommitErased(std::move(ids));
        afterCommitSaved(std::move(entries), tx.getFee().scale() <= 8);
    });
    return tx;
}

void UTransactionRepo::saveAll(const std::vector<Ptr>& txs) const {
    std::vector<AppEntity*> records;
    std::vector<UnconfirmedTransaction*> pending;
    for (const auto& tx : txs) {
        records.push_back(required(tx, "transaction").get());
        pending.push_back(tx.get());
    }
    write([&](soci::session& s) {
        openWrite();
        mapper_.saveAll(s, records);
        afterCommitSaved(pending);
    });
}

void UTransactionRepo::remove(const UnconfirmedTransaction& tx) const { deleteIds({tx.getId()}); }

void UTransactionRepo::deleteAll() const {
    write([&](soci::session& s) {
        openWrite();
        const auto ids = mapper_.ids(s, nullptr);
        mapper_.deleteIds(s, ids);
        // A kind instance empties its own kind only of an index it may share.
        if (mapper_.kinds().size() == kAllPending.size()) {
            // Until then this transaction sees the pool without every row it held.
            auto emptied = std::make_shared<const std::vector<int64_t>>(std::move(ids));
            recordPending({nullptr, {}, emptied, false});
            Database::afterCommit([this, emptied = std::move(emptied)] { index_.clear(); });
        } else {
            afterCommitErased(ids);
        }
    });
}

void UTransactionRepo::deleteAll(const std::vector<Ptr>& txs) const {
    std::vector<int64_t> ids;
    for (const auto& tx : txs) ids.push_back(required(tx, "transaction")->getId());
    deleteIds(ids);
}

void UTransactionRepo::deleteIds(const std::vector<int64_t>& ids) const {
    write([&](soci::session& s) {
        openWrite();
        mapper_.deleteIds(s, ids);
        afterCommitErased(ids);
    });
}

void UTransactionRepo::deleteKeys(const std::vector<Key>& keys) const {
    std::vector<std::pair<int64_t, TransactionKind>> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys) rows.emplace_back(key.id, key.kind);
    deleteKinded(rows);
}

void UTransactionRepo::deleteKinded(const std::vector<std::pair<int64_t, TransactionKind>>& rows) const {
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.first);
    write([&](soci::session& s) {
        openWrite();
        mapper_.deleteKinded(s, rows);
        afterCommitErased(ids);
    });
}

UTransactionRepo::HashStanding UTransactionRepo::standingOfHash(const std::string& hash) const {
    return read([&](soci::session& s) {
        // The family's kind rows follow from its base rows; a one-kind repository must find its own kind row.
        return standingOf(
            s, hash,
            mapper_.kinds().size() == 1 ? mapper_.fromClause() : std::string(" from ") + mapper_.baseTable() + " t");
    });
}

UTransactionRepo::HashStanding UTransactionRepo::standingOf(soci::session& s, const std::string& hash,
                                                            const std::string& from) const {
    Query q(dialect());
    q.sql("select ");
    appendStanding(
        q, [&hash](Query& to) { to.str(hash); }, from);
    HashStanding out;
    q.each(s, [&](const soci::row& r) {
        out.confirmed = rowread::i64(r, "p_confirmed") > 0;
        out.pendingId = rowread::optI64(r, "p_pending");
    });
    return out;
}

template <class Ask>
auto UTransactionRepo::askIndex(const Ask& ask) const {
    const OwnChanges own = ownChanges();
    if (own.opaque) {
        // The table must hold every write of this transaction first (own changes imply one).
        Database::sendDeferred();
        UPoolIndex seen;
        seen.load(indexEntries());
        return *ask(seen, std::vector<UPoolIndex::Change>{});
    }
    if (auto found = ask(index_, own.changes)) return *found;
    // Loaded in this transaction, the index may hold its changes already: adding them again changes nothing.
    loadIndex();
    auto found = ask(index_, own.changes);
    using Answer = std::remove_reference_t<decltype(*found)>;
    return found ? *found : Answer{};
}

int64_t UTransactionRepo::countOfKind(TransactionKind kind) const {
    return askIndex([&](const UPoolIndex& index, const std::vector<UPoolIndex::Change>& changes) {
        return index.count(kind, changes);
    });
}

std::optional<int64_t> UTransactionRepo::evictionCandidate(TransactionKind kind, const std::string& sender,
                                                           const Decimal& fee) const {
    const auto ask = [&] {
        return askIndex([&](const UPoolIndex& index, const std::vector<UPoolIndex::Change>& changes) {
            return index.evictionCandidate(kind, sender, fee, changes);
        });
    };
    auto found = ask();
    if (found && UPoolIndex::isStandIn(*found)) {
        // A row of this transaction whose write still waits: sent, it has its own id.
        Database::sendDeferred();
        found = ask();
        if (found && UPoolIndex::isStandIn(*found)) throw DatabaseException("a pending record written has no id");
    }
    return found;
}

bool UTransactionRepo::erasedOwnOf(const std::string& sender) const {
    const OwnChanges own = ownChanges();
    std::unordered_map<int64_t, const std::string*> written;
    for (const auto& change : own.changes) {
        if (change.inserted == nullptr) continue;
        for (const auto& entry : *change.inserted) written.emplace(entry.id, &entry.sender);
    }
    for (const auto& change : own.changes) {
        if (change.erased == nullptr) continue;
        for (const int64_t id : *change.erased) {
            if (const auto mine = written.find(id); mine != written.end()) {
                if (*mine->second == sender) return true;
                continue;
            }
            // A record the index does not hold may be anyone's.
            const auto owner = index_.senderOf(id);
            if (!owner || *owner == sender) return true;
        }
    }
    return false;
}

void UTransactionRepo::recordPending(PendingChange change) const {
    change.transaction = Database::currentTransaction();
    LockGuard lock(shared_->pendingMutex);
    auto& pending = shared_->pending;
    // What ended has let go of its change. Swept only once the list has doubled since the last sweep: a
    // transaction that writes the pool many times keeps all its changes alive.
    if (pending.size() >= shared_->sweepAt) {
        std::erase_if(pending, [](const PendingChange& c) { return c.inserted.expired() && c.erased.expired(); });
        shared_->sweepAt = std::max<std::size_t>(64, 2 * pending.size());
    }
    pending.push_back(std::move(change));
}

UTransactionRepo::OwnChanges UTransactionRepo::ownChanges() const {
    OwnChanges out;
    const void* transaction = Database::currentTransaction();
    if (transaction == nullptr) return out;
    LockGuard lock(shared_->pendingMutex);
    for (const auto& change : shared_->pending) {
        if (change.transaction != transaction) continue;
        auto inserted = change.inserted.lock();
        auto erased = change.erased.lock();
        if (!inserted && !erased) continue;
        out.opaque = out.opaque || change.opaque;
        out.changes.push_back({inserted.get(), erased.get()});
        if (inserted) out.held.push_back(std::move(inserted));
        if (erased) out.held.push_back(std::move(erased));
    }
    return out;
}

std::vector<UPoolIndex::Entry> UTransactionRepo::indexEntries() const {
    // Only the columns the index holds, one query per kind table: far cheaper than building the records.
    return read([&](soci::session& s) {
        std::vector<UPoolIndex::Entry> out;
        // Every kind: the index may be shared with the family's other kinds.
        for (const auto kind : kAllPending) {
            Query q(dialect());
            q.sql("select t.id, t.sender_address, t.nonce, ")
                .sql(selectColumn(dialect(), "t", "fee", ColumnKind::COIN, "fee"))
                .sql(" from ")
                .sql(mapper_.baseTable())
                .sql(" t join ")
                .sql(mapper_.kindTable(kind))
                .sql(" k on k.id = t.id");
            q.each(s, [&](const soci::row& r) {
                out.push_back({rowread::i64(r, "id"), kind, rowread::str(r, "sender_address"), rowread::i64(r, "nonce"),
                               rowread::coin(r, "fee")});
            });
        }
        return out;
    });
}

void UTransactionRepo::loadIndex() const {
    const auto entries = indexEntries();
    index_.load(entries);
    if (shared_->openWrites.load() != 0 && Database::hasTransaction()) {
        // The load may have seen this transaction's own writes, which a rollback undoes without telling the
        // index: keep it only if the transaction commits.
        struct Kept {
            explicit Kept(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
            ~Kept() {
                if (!committed) shared->index.invalidate();
            }
            Kept(const Kept&) = delete;
            Kept& operator=(const Kept&) = delete;
            std::shared_ptr<Shared> shared;
            bool committed = false;
        };
        auto kept = std::make_shared<Kept>(shared_);
        Database::afterCommit([kept] { kept->committed = true; });
    }
}

void UTransactionRepo::openWrite() const {
    // Counted down when the transaction's hooks go, after its commit (and their run) or its rollback.
    struct Open {
        explicit Open(std::shared_ptr<Shared> s) : shared(std::move(s)) { shared->openWrites.fetch_add(1); }
        ~Open() { shared->openWrites.fetch_sub(1); }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        std::shared_ptr<Shared> shared;
    };
    auto open = std::make_shared<Open>(shared_);
    Database::afterCommit([open = std::move(open)] {});
}

void UTransactionRepo::afterCommitSaved(const std::vector<UnconfirmedTransaction*>& txs) const {
    auto entries = std::make_shared<std::vector<UPoolIndex::Entry>>();
    bool exact = true;
    for (const auto* tx : txs) {
        // A fee finer than the stored eight digits is read back otherwise: let the next use reload instead.
        if (tx->getFee().scale() > 8) exact = false;
        entries->push_back(entryOf(*tx));
    }
    afterCommitSaved(std::move(entries), exact);
}

void UTransactionRepo::afterCommitSaved(std::shared_ptr<const std::vector<UPoolIndex::Entry>> entries,
                                        bool exact) const {
    recordPending({nullptr, entries, {}, !exact});
    Database::afterCommit([this, entries = std::move(entries), exact] {
        try {
            const bool known = std::none_of(entries->begin(), entries->end(),
                                            [](const UPoolIndex::Entry& e) { return UPoolIndex::isStandIn(e.id); });
            if (exact && known) {
                index_.insert(*entries);
            } else {
                index_.invalidate();
            }
        } catch (...) {
            index_.invalidate();
            throw;
        }
    });
}

void UTransactionRepo::afterCommitErased(std::vector<int64_t> ids) const {
    auto erased = std::make_shared<const std::vector<int64_t>>(std::move(ids));
    recordPending({nullptr, {}, erased, false});
    Database::afterCommit([this, erased = std::move(erased)] {
        try {
            index_.erase(*erased);
        } catch (...) {
            index_.invalidate();
            throw;
        }
    });
}

}  // namespace velmora
