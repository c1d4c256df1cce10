/*
 * Gives the confirmed-transaction services their shared fee arithmetic, receipt building, storage
 * and queries. During execution distributeFee changes wallets through the StateManager and returns
 * the producer's part, which the caller puts in its own line. Storage is separate: store handles
 * one transaction and may replace its pending twin through confirm, while storeAll handles a list.
 * Both demand the chain write lock and run in a read-write database transaction.
 */
#include "velmora/service/transaction/confirmed/TxService.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/state/StateManager.h"

namespace velmora {

TxService::TxService(const TransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                     StateManager& stateManager, const ConsensusProperties& consensus)
    : repository_(repository),
      uTransactionRepo_(uTransactionRepo),
      stateManager_(stateManager),
      consensus_(consensus) {}

const std::string& TxService::treasuryAddress() const { return consensus_.getGenesisAddress(); }

Decimal TxService::treasuryShare(const Decimal& fee) const {
    const int32_t bps = consensus_.getTreasuryFeeShareBps();
    // Zero is returned with scale 8, the same scale as a computed share.
    if (bps <= 0) return Decimal(0, 8);
    // For a fee of 0.00000015 and 2500 basis points the exact share is 0.0000000375, cut to
    // 0.00000003.
    return fee.multiply(Decimal(bps, 0)).divide(Decimal(10000, 0), 8, RoundingMode::DOWN);
}

Decimal TxService::distributeFee(const std::string& senderAddress, const std::string& promoterWallet,
                                 const Decimal& fee, Lines& results) const {
    const Decimal share = treasuryShare(fee);
    // The producer gets the remainder by subtraction, not by a second rounding, so both parts add
    // up to the fee exactly: 0.00000015 less 0.00000003 gives 0.00000012.
    const Decimal producerPart = fee.subtract(share);
    stateManager_.updateWalletBalanceByAddress(promoterWallet, producerPart);
    if (share.signum() > 0) {
        stateManager_.updateWalletBalanceByAddress(treasuryAddress(), share);
        results.emplace_back(senderAddress, treasuryAddress(), share);
    }
    return producerPart;
}

TxService::ReceiptPtr TxService::receipt(const std::string& hash, const Lines& results) {
    return std::make_shared<Receipt>(hash, Receipt::generateResult(results));
}

// Removal and save belong in one database transaction, or a failure between them could lose the
// pending record. store provides that; a direct caller must do so itself.
TxService::TxPtr TxService::confirm(const UnconfirmedTransaction& pending, const TxPtr& confirmed) const {
    uTransactionRepo_.remove(pending);
    repository_.save(*confirmed);
    return confirmed;
}

TxService::TxPtr TxService::store(const TxPtr& tx, bool withPendingTwin) const {
    if (!tx) throw std::invalid_argument("tx must not be null");
    // Checked before the database is touched, so a caller without the write lock changes nothing.
    stateManager_.chainLock().requireWriteHeld("Transaction commit");
    return repository_.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) -> TxPtr {
        // Makes a repeated commit harmless: the record already stored is returned in place of the
        // argument, and a pending twin is not looked for.
        if (auto stored = repository_.findOneByHash(tx->getHash())) return stored;
        if (withPendingTwin) {
            if (auto pending = uTransactionRepo_.findOneByHash(tx->getHash())) return confirm(*pending, tx);
        }
        repository_.save(*tx);
        return tx;
    });
}

void TxService::storeAll(const TransactionRepo& confirmed, StateManager& stateManager, const std::vector<TxPtr>& txs) {
    // An empty list returns before the lock check, so it needs no lock.
    if (txs.empty()) return;
    std::vector<std::string> hashes;
    hashes.reserve(txs.size());
    // The whole list is checked for null before the first write, so one null entry stops all of
    // it.
    for (const auto& tx : txs) {
        if (!tx) throw std::invalid_argument("tx must not be null");
        hashes.push_back(tx->getHash());
    }
    stateManager.chainLock().requireWriteHeld("Transaction commit");
    confirmed.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        // A transaction already stored as its own kind, earlier or further up the list, is left as it is.
        std::set<std::pair<std::string, TransactionKind>> stored;
        // Usually none is stored: the kinds are read only for those that are.
        const auto present = confirmed.storedHashesIn(hashes);
        if (!present.empty()) {
            for (const auto& tx : confirmed.findAllByHashIn(present)) stored.emplace(tx->getHash(), tx->kind());
        }
        std::vector<TxPtr> toSave;
        for (const auto& tx : txs) {
            // The set also collects what this loop accepts, so it filters repeats within the list.
            // For the same hash and kind given twice, the second insert fails and one record is
            // saved; the same hash under another kind is kept. List order is preserved.
            if (stored.emplace(tx->getHash(), tx->kind()).second) toSave.push_back(tx);
        }
        confirmed.saveAll(toSave);
    });
}

TxService::TxPtr TxService::byHash(const std::string& hash) const {
    // An absent record becomes an exception here, so callers never receive null.
    auto found = repository_.findOneByHash(hash);
    if (!found) throw NotFoundException(NotFoundException::transactionMessage(hash));
    return found;
}

Page<TxService::TxPtr> TxService::all(const AppPageRequest& pageRequest) const {
    return repository_.findAll(pageRequest);
}

Page<TxService::TxPtr> TxService::find(const AppPageRequest& pageRequest) const {
    // Same query as all.
    return repository_.findAll(pageRequest);
}

Page<TxService::TxPtr> TxService::findBySenderAddress(const std::string& address,
                                                      const AppPageRequest& pageRequest) const {
    return repository_.findBySenderAddress(address, pageRequest);
}

std::vector<TxService::TxPtr> TxService::allByBlock(const MainBlock& block) const {
    return repository_.findAllByBlock(block);
}

std::vector<TxService::TxPtr> TxService::allByBlockIn(
    const std::vector<std::shared_ptr<const MainBlock>>& blocks) const {
    return repository_.findAllByBlockIn(blocks);
}

}  // namespace velmora
