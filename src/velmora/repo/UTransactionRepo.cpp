#include "velmora/repo/UTransactionRepo.h"

#include <soci/soci.h>

#include "velmora/db/DatabaseException.h"

namespace velmora {

namespace {
const std::vector<TransactionKind> kAllPending = {TransactionKind::TRANSFER, TransactionKind::PROMOTER,
                                                  TransactionKind::EXIT_PROMOTER, TransactionKind::SLASHING,
                                                  TransactionKind::TOKEN};

std::vector<UTransactionRepo::Ptr> asPending(std::vector<std::shared_ptr<AppEntity>> in) {
    std::vector<UTransactionRepo::Ptr> out;
    out.reserve(in.size());
    for (auto& e : in) out.push_back(std::dynamic_pointer_cast<UnconfirmedTransaction>(e));
    return out;
}
}  // namespace

UTransactionRepo::UTransactionRepo(Database& db) : BaseRepo(db), mapper_(db.dialect(), false, kAllPending) {}

UTransactionRepo::UTransactionRepo(Database& db, TransactionKind kind)
    : BaseRepo(db), mapper_(db.dialect(), false, {kind}) {}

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

Page<UTransactionRepo::Ptr> UTransactionRepo::findBySenderAddress(const std::string& senderAddress,
                                                                  const AppPageRequest& request) const {
    return page([&](Query& q) { q.sql(" where t.sender_address = ").str(senderAddress); }, request);
}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::findAllByOrderByFeeDesc(const AppPageRequest& request) const {
    const std::string order = mapper_.sorts().orderBy(dialect(), request, "t.fee desc");
    return read([&](soci::session& s) {
        return asPending(
            mapper_.select(s, nullptr, order, std::max<int64_t>(request.getPageSize(), 0), request.getOffset()));
    });
}

std::vector<UTransactionRepo::Ptr> UTransactionRepo::findAll() const { return list(nullptr); }

Page<UTransactionRepo::Ptr> UTransactionRepo::findAll(const AppPageRequest& request) const {
    return page(nullptr, request);
}

int64_t UTransactionRepo::count() const {
    return read([&](soci::session& s) { return mapper_.count(s, nullptr); });
}

UnconfirmedTransaction& UTransactionRepo::save(UnconfirmedTransaction& tx) const {
    write([&](soci::session& s) { mapper_.save(s, tx); });
    return tx;
}

void UTransactionRepo::saveAll(const std::vector<Ptr>& txs) const {
    std::vector<AppEntity*> records;
    for (const auto& tx : txs) records.push_back(required(tx, "transaction").get());
    write([&](soci::session& s) { mapper_.saveAll(s, records); });
}

void UTransactionRepo::remove(const UnconfirmedTransaction& tx) const {
    write([&](soci::session& s) { mapper_.deleteIds(s, {tx.getId()}); });
}

void UTransactionRepo::deleteAll() const {
    write([&](soci::session& s) { mapper_.deleteIds(s, mapper_.ids(s, nullptr)); });
}

void UTransactionRepo::deleteAll(const std::vector<Ptr>& txs) const {
    std::vector<int64_t> ids;
    for (const auto& tx : txs) ids.push_back(required(tx, "transaction")->getId());
    write([&](soci::session& s) { mapper_.deleteIds(s, ids); });
}

}  // namespace velmora
