#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/Receipt.h"

namespace velmora {

class Block;
class ReceiptRepo;
class VelmoraLock;

// Stores the receipts of committed blocks and reads them back. No state of its own.
class ReceiptService {
public:
    using Ptr = std::shared_ptr<Receipt>;

    ReceiptService(const ReceiptRepo& receiptRepo, VelmoraLock& chainLock);

    // Stores a receipt whose block is stored, under the chain write lock (re-entrant), in the caller's
    // read-write transaction or one of its own.
    void commit(Receipt& receipt) const;
    // The same for a block's receipts, ids drawn in list order.
    void commitAll(const std::vector<Ptr>& receipts) const;
    // NotFoundException "Receipt for transaction <hash> not found".
    Ptr byTxHash(const std::string& hash) const;
    // The receipts of these blocks, each with its block loaded, in the store's order.
    std::vector<Ptr> allByBlockIn(const std::vector<std::shared_ptr<const Block>>& blocks) const;
    // True when the hash is the lowercase hash text of the receipt's preimage.
    static bool verify(const Receipt& receipt);

private:
    const ReceiptRepo& receiptRepo_;
    VelmoraLock& chainLock_;
};

}  // namespace velmora
