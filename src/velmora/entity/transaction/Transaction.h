#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmora/entity/transaction/SignedTransaction.h"

namespace velmora {

class MainBlock;

// A transaction of a committed main block.
class Transaction : public SignedTransaction {
public:
    ~Transaction() override = default;

    // The committed main block holding the transaction; null until commit. The link never holds the
    // block's lists (a block carrying lists is linked through a copy of its header), so a block and its
    // transactions never own each other.
    const std::shared_ptr<const MainBlock>& getBlock() const { return block_; }
    void setBlock(std::shared_ptr<const MainBlock> block);

protected:
    Transaction() = default;
    Transaction(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
                std::string publicKey, std::shared_ptr<const MainBlock> block);
    Transaction(const Transaction&) = default;
    Transaction(Transaction&&) = default;
    Transaction& operator=(const Transaction&) = default;
    Transaction& operator=(Transaction&&) = default;

private:
    std::shared_ptr<const MainBlock> block_;
};

}  // namespace velmora
