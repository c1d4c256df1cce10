/*
 * Puts transactions into the two orders a block needs. ofBlock and byKind follow kBlockKinds,
 * where the reward comes last, while sortForExecution puts the reward first and the rest by nonce.
 * Both sorts are stable, so the incoming order settles ties and must itself be the same wherever
 * the results have to agree.
 */
#include "velmora/service/transaction/TransactionOrder.h"

#include <algorithm>
#include <stdexcept>

#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/Transaction.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"

namespace velmora {

namespace {

template <class T>
void appendTo(std::vector<TransactionOrder::TxPtr>& out, const std::vector<std::shared_ptr<T>>& list) {
    // The whole list is checked before the insert, so a null entry adds nothing of its list to
    // out.
    for (const auto& entry : list) {
        if (!entry) throw std::invalid_argument("A main block's lists must not hold null");
    }
    out.insert(out.end(), list.begin(), list.end());
}

// Picks the block's list for the kind; a kind added to kBlockKinds needs a case here, or ofBlock
// throws.
void appendKind(std::vector<TransactionOrder::TxPtr>& out, const MainBlock& block, TransactionKind kind) {
    switch (kind) {
        case TransactionKind::PROMOTER:
            return appendTo(out, block.getPromoterTxList());
        case TransactionKind::EXIT_PROMOTER:
            return appendTo(out, block.getExitPromoterTxList());
        case TransactionKind::TRANSFER:
            return appendTo(out, block.getTransferTxList());
        case TransactionKind::SLASHING:
            return appendTo(out, block.getSlashingTxList());
        case TransactionKind::TOKEN:
            return appendTo(out, block.getTokenTxList());
        case TransactionKind::REWARD:
            return appendTo(out, block.getRewardTxList());
    }
    throw std::logic_error("Wrong type");
}

}  // namespace

// The index in kBlockKinds is the rank: PROMOTER gives 0, TRANSFER 2, REWARD 5. Reordering that
// array changes the results of ofBlock and byKind alike.
std::size_t TransactionOrder::rankOf(TransactionKind kind) {
    const auto found = std::find(kBlockKinds.begin(), kBlockKinds.end(), kind);
    if (found == kBlockKinds.end()) throw std::logic_error("Wrong type");
    return static_cast<std::size_t>(found - kBlockKinds.begin());
}

std::vector<TransactionOrder::TxPtr> TransactionOrder::ofBlock(const MainBlock& block, bool withReward) {
    std::vector<TxPtr> out;
    for (TransactionKind kind : kBlockKinds) {
        // A reward list left out is not checked for null either.
        if (kind == TransactionKind::REWARD && !withReward) continue;
        appendKind(out, block, kind);
    }
    return out;
}

// Takes the list by value, so a caller that passes a copy keeps its own order.
std::vector<TransactionOrder::TxPtr> TransactionOrder::byKind(std::vector<TxPtr> transactions) {
    // Nulls are refused up front because the comparison dereferences both sides.
    for (const auto& tx : transactions) {
        if (!tx) throw std::invalid_argument("transactions must not hold null");
    }
    // Nonces play no part: a transfer with nonce 7 listed before one with nonce 3 stays before it.
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const TxPtr& a, const TxPtr& b) { return rankOf(a->kind()) < rankOf(b->kind()); });
    return transactions;
}

// Sorts in place; a null entry throws before anything has moved.
void TransactionOrder::sortForExecution(std::vector<TxPtr>& transactions) {
    for (const auto& tx : transactions) {
        if (!tx) throw std::invalid_argument("transactions must not hold null");
    }
    std::stable_sort(transactions.begin(), transactions.end(), [](const TxPtr& a, const TxPtr& b) {
        const bool rewardA = a->kind() == TransactionKind::REWARD;
        const bool rewardB = b->kind() == TransactionKind::REWARD;
        // Only a reward against a non-reward is settled here; two rewards fall through to their
        // nonces. Transfer 7, token 3, reward, exit 7 becomes reward, token 3, transfer 7, exit 7.
        if (rewardA != rewardB) return rewardA;
        return a->getNonce() < b->getNonce();
    });
}

}  // namespace velmora
