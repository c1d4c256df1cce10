#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "velmora/entity/transaction/TransactionKind.h"

namespace velmora {

class MainBlock;
class Transaction;

// Where each kind of transaction stands in a block. Building, import, validation and execution all order with
// it, so the transaction root a producer signs is the one every other node recomputes and the receipts come
// out in the same order everywhere.
class TransactionOrder {
public:
    using TxPtr = std::shared_ptr<Transaction>;

    // Promoter registrations, exits, transfers, slashing reports, token transactions, then the reward: the
    // order of the transaction root and of the list a block is executed from.
    static constexpr std::array<TransactionKind, 6> kBlockKinds{
        TransactionKind::PROMOTER, TransactionKind::EXIT_PROMOTER, TransactionKind::TRANSFER,
        TransactionKind::SLASHING, TransactionKind::TOKEN,         TransactionKind::REWARD};

    TransactionOrder() = delete;

    // Position of the kind in kBlockKinds.
    static std::size_t rankOf(TransactionKind kind);

    // The block's lists joined in kind order, each in its block order; without the reward when withReward is
    // false. std::invalid_argument when a list holds null.
    static std::vector<TxPtr> ofBlock(const MainBlock& block, bool withReward);
    // The transactions regrouped in kind order, each kind keeping its order in the list.
    static std::vector<TxPtr> byKind(std::vector<TxPtr> transactions);
    // The order a block runs in: the reward first, then ascending nonce across kinds and senders. Stable, so
    // equal nonces keep their order in the list.
    static void sortForExecution(std::vector<TxPtr>& transactions);
};

}  // namespace velmora
