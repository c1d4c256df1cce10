#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/transaction/Transaction.h"
#include "velmora/repo/BaseRepo.h"
#include "velmora/repo/TransactionMapper.h"

namespace velmora {

class MainBlock;
class TransferTx;
class RewardTx;
class PromoterTx;
class TokenTx;

// Confirmed transactions of every kind (the family repository) or of one kind. Each comes back as its
// concrete kind with its main block loaded. "Nothing" is a null pointer.
class TransactionRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<Transaction>;

    explicit TransactionRepo(Database& db);

    Ptr findOneByHash(const std::string& hash) const;
    // Many at once, one statement per 500 hashes; in no particular order.
    std::vector<Ptr> findAllByHashIn(const std::vector<std::string>& hashes) const;
    // Which of these hashes are stored, read from the base table alone; in no particular order.
    std::vector<std::string> storedHashesIn(const std::vector<std::string>& hashes) const;
    std::vector<Ptr> findAll() const;
    Page<Ptr> findAll(const AppPageRequest& page) const;
    Page<Ptr> findBySenderAddress(const std::string& senderAddress, const AppPageRequest& page) const;
    std::vector<Ptr> findAllByBlock(const MainBlock& block) const;
    std::vector<Ptr> findAllByBlockIn(const std::vector<std::shared_ptr<const MainBlock>>& blocks) const;
    int64_t countByBlock(const MainBlock& block) const;
    int64_t countByBlockHeightGreaterThan(int64_t height) const;
    void deleteAllByBlockHeightIn(const std::vector<int64_t>& heights) const;
    int64_t count() const;
    // Inserts (id 0: a new id from trans_seq is set) or overwrites; the transaction's block must be stored.
    Transaction& save(Transaction& tx) const;
    void saveAll(const std::vector<Ptr>& txs) const;
    void remove(const Transaction& tx) const;  // "delete": kind row first, then base row
    void deleteAll() const;

protected:
    TransactionRepo(Database& db, TransactionKind kind);
    Page<Ptr> page(const TransactionMapper::Where& where, const AppPageRequest& request) const;
    std::vector<Ptr> list(const TransactionMapper::Where& where, const std::string& order = "") const;

    TransactionMapper mapper_;
};

}  // namespace velmora

// The kind repositories of this family, so that including the family header gives all of them.
#include "velmora/repo/ExitPromoterTransactionRepo.h"  // IWYU pragma: export
#include "velmora/repo/PromoterTransactionRepo.h"      // IWYU pragma: export
#include "velmora/repo/RewardTransactionRepo.h"        // IWYU pragma: export
#include "velmora/repo/SlashingTransactionRepo.h"      // IWYU pragma: export
#include "velmora/repo/TokenTransactionRepo.h"         // IWYU pragma: export
#include "velmora/repo/TransferTransactionRepo.h"      // IWYU pragma: export
