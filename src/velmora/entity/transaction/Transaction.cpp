/*
 * Attaches a confirmed transaction to its block, passing the pointer through MainBlock::asLink()
 * both at construction and in setBlock().
 */
#include "velmora/entity/transaction/Transaction.h"

#include <utility>

#include "velmora/entity/block/MainBlock.h"

namespace velmora {

// Takes no nonce, so it stays 0 until setNonce() is called; the nonce is hashed.
Transaction::Transaction(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                         std::string signature, std::string publicKey, std::shared_ptr<const MainBlock> block)
    : SignedTransaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                        std::move(publicKey)),
      block_(MainBlock::asLink(std::move(block))) {}

void Transaction::setBlock(std::shared_ptr<const MainBlock> block) { block_ = MainBlock::asLink(std::move(block)); }

}  // namespace velmora
