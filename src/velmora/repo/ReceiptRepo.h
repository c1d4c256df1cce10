#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/Receipt.h"
#include "velmora/repo/BaseRepo.h"

namespace velmora {

class Block;

// Receipts, each loaded with its block (a main or a genesis block: receipt.block_id names either).
class ReceiptRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<Receipt>;
    using BaseRepo::BaseRepo;

    Ptr findOneByTransactionHash(const std::string& transactionHash) const;
    std::vector<Ptr> findAllByBlock(const Block& block) const;
    std::vector<Ptr> findAllByBlockIn(const std::vector<std::shared_ptr<const Block>>& blocks) const;
    void deleteAllByBlockHeightIn(const std::vector<int64_t>& heights) const;
    int64_t count() const;
    // The receipt's block must be stored (its id is the link).
    Receipt& save(Receipt& receipt) const;
    void saveAll(const std::vector<Ptr>& receipts) const;

private:
    std::vector<Ptr> select(const std::function<void(Query&)>& where, int64_t limit = -1) const;
};

}  // namespace velmora
