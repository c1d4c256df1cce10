/*
 * Writes receipts under the chain's write lock inside a database transaction, and reads them back
 * without taking that lock here. Hash checking stands apart: it needs neither the repository nor
 * the lock.
 */
#include "velmora/service/ReceiptService.h"

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/repo/ReceiptRepo.h"

namespace velmora {

ReceiptService::ReceiptService(const ReceiptRepo& receiptRepo, VelmoraLock& chainLock)
    : receiptRepo_(receiptRepo), chainLock_(chainLock) {}

void ReceiptService::commit(Receipt& receipt) const {
    // Declared before the transaction starts, so the lock is still held when inTransaction returns
    // or throws.
    WriteGuard guard(chainLock_);
    receiptRepo_.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { receiptRepo_.save(receipt); });
}

void ReceiptService::commitAll(const std::vector<Ptr>& receipts) const {
    // An empty list returns before the lock is taken or a transaction is opened.
    if (receipts.empty()) return;
    WriteGuard guard(chainLock_);
    receiptRepo_.database().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { receiptRepo_.saveAll(receipts); });
}

ReceiptService::Ptr ReceiptService::byTxHash(const std::string& hash) const {
    auto receipt = receiptRepo_.findOneByTransactionHash(hash);
    // Turns the repository's null result into an exception, so callers get a non-null pointer.
    if (!receipt) throw NotFoundException("Receipt for transaction " + hash + " not found");
    return receipt;
}

std::vector<ReceiptService::Ptr> ReceiptService::allByBlockIn(
    const std::vector<std::shared_ptr<const Block>>& blocks) const {
    if (blocks.empty()) return {};
    return receiptRepo_.findAllByBlockIn(blocks);
}

bool ReceiptService::verify(const Receipt& receipt) {
    // Recomputes the hash from the transaction hash and the result, then compares it with the
    // stored one.
    return Receipt::hashOf(receipt.getTransactionHash(), receipt.getResult()) == receipt.getHash();
}

}  // namespace velmora
