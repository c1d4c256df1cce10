#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/repo/BaseRepo.h"
#include "velmora/repo/TransactionMapper.h"

namespace velmora {

// Pending transactions of every kind (the family repository) or of one kind. "Nothing" is a null pointer.
class UTransactionRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<UnconfirmedTransaction>;

    explicit UTransactionRepo(Database& db);

    Ptr findOneByHash(const std::string& hash) const;
    std::vector<Ptr> findAllBySenderAddress(const std::string& senderAddress) const;
    // Many at once, one statement per 500 values; in no particular order.
    std::vector<Ptr> findAllByHashIn(const std::vector<std::string>& hashes) const;
    std::vector<Ptr> findAllBySenderAddressIn(const std::vector<std::string>& senderAddresses) const;
    Page<Ptr> findBySenderAddress(const std::string& senderAddress, const AppPageRequest& page) const;
    // One page by fee, highest first, then the request's own order; no total.
    std::vector<Ptr> findAllByOrderByFeeDesc(const AppPageRequest& page) const;
    std::vector<Ptr> findAll() const;
    Page<Ptr> findAll(const AppPageRequest& page) const;
    int64_t count() const;
    UnconfirmedTransaction& save(UnconfirmedTransaction& tx) const;
    void saveAll(const std::vector<Ptr>& txs) const;
    void remove(const UnconfirmedTransaction& tx) const;  // "delete"
    void deleteAll() const;
    void deleteAll(const std::vector<Ptr>& txs) const;

protected:
    UTransactionRepo(Database& db, TransactionKind kind);
    Page<Ptr> page(const TransactionMapper::Where& where, const AppPageRequest& request) const;
    std::vector<Ptr> list(const TransactionMapper::Where& where) const;

    TransactionMapper mapper_;
};

}  // namespace velmora

// The kind repositories of this family, so that including the family header gives all of them.
#include "velmora/repo/UExitPromoterTransactionRepo.h"  // IWYU pragma: export
#include "velmora/repo/UPromoterTransactionRepo.h"      // IWYU pragma: export
#include "velmora/repo/USlashingTransactionRepo.h"      // IWYU pragma: export
#include "velmora/repo/UTokenTransactionRepo.h"         // IWYU pragma: export
#include "velmora/repo/UTransferTransactionRepo.h"      // IWYU pragma: export
