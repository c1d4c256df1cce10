#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/Receipt.h"
#include "velmora/entity/ReceiptResult.h"
#include "velmora/entity/transaction/Transaction.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/util/Decimal.h"

namespace velmora {

class ConsensusProperties;
class MainBlock;
class StateManager;
class TransactionRepo;
class UTransactionRepo;
class UnconfirmedTransaction;

// Common base of the confirmed-transaction services of each kind: the fee split with the treasury share,
// the receipt builder, the replacement of a pending twin by its confirmed record, the store and the queries
// over the kind's stored transactions. No state of its own; apply steps change the working set only and take
// no lock (their caller holds the chain write lock); commits take the write side themselves.
class TxService {
public:
    using TxPtr = std::shared_ptr<Transaction>;
    using ReceiptPtr = std::shared_ptr<Receipt>;
    using Lines = std::vector<ReceiptResult>;

    TxService(const TransactionRepo& repository, const UTransactionRepo& uTransactionRepo, StateManager& stateManager,
              const ConsensusProperties& consensus);
    virtual ~TxService() = default;
    TxService(const TxService&) = delete;
    TxService& operator=(const TxService&) = delete;

    // Credits the producer wallet with fee minus the treasury share (also when that is zero, so the producer's
    // account always enters the working set) and, when the share is positive, the treasury with the share,
    // appending the line sender -> treasury. Returns the producer part.
    Decimal distributeFee(const std::string& senderAddress, const std::string& promoterWallet, const Decimal& fee,
                          Lines& results) const;
    // fee x bps / 10000 to 8 digits, rounded toward zero; 0 when the share setting is 0 or less.
    Decimal treasuryShare(const Decimal& fee) const;
    static ReceiptPtr receipt(const std::string& hash, const Lines& results);
    // Deletes the pending twin and saves the confirmed record; returns it.
    TxPtr confirm(const UnconfirmedTransaction& pending, const TxPtr& confirmed) const;

    // NotFoundException "Transaction with hash <hash> not found" when this kind holds none.
    TxPtr byHash(const std::string& hash) const;
    Page<TxPtr> all(const AppPageRequest& pageRequest) const;
    Page<TxPtr> find(const AppPageRequest& pageRequest) const;
    Page<TxPtr> findBySenderAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    std::vector<TxPtr> allByBlock(const MainBlock& block) const;
    std::vector<TxPtr> allByBlockIn(const std::vector<std::shared_ptr<const MainBlock>>& blocks) const;

    const std::string& treasuryAddress() const;

    // What store does for each transaction of the list in turn, in a few statements per table (new ids are
    // drawn in list order, as one by one), but without removing the pending twins: see
    // VelmoraTxManager::commitAll.
    static void storeAll(const TransactionRepo& confirmed, StateManager& stateManager, const std::vector<TxPtr>& txs);

protected:
    // The stored record with the hash when there is one; else (when withPendingTwin) confirm over a pending
    // twin, else a plain save. Under the chain write lock, in the caller's read-write transaction or its own.
    TxPtr store(const TxPtr& tx, bool withPendingTwin) const;

    const TransactionRepo& repository_;
    const UTransactionRepo& uTransactionRepo_;
    StateManager& stateManager_;
    const ConsensusProperties& consensus_;
};

}  // namespace velmora
