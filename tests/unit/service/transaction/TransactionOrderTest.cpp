/*
 * Checks the two orders of a block's transactions: the listing order, grouped by kind, and the
 * execution order. Small records that carry only a hash and a nonce are put into a MainBlock
 * through its kind lists, and the resulting sequences are compared by hash. TransactionOrder has
 * to give the same listing from a flat list as from the block, and sortForExecution then
 * rearranges such a listing in place.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/service/transaction/TransactionOrder.h"

namespace velmora {
namespace {

using TxPtr = TransactionOrder::TxPtr;

template <class T>
std::shared_ptr<T> tx(const std::string& hash, int64_t nonce = 0) {
    auto out = std::make_shared<T>();
    out->setHash(hash);
    out->setNonce(nonce);
    return out;
}

std::vector<std::string> hashesOf(const std::vector<TxPtr>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t->getHash());
    return out;
}

template <class T>
std::vector<std::shared_ptr<T>> ofKind(const std::vector<TxPtr>& list) {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& t : list) {
        // The cast yields null for records of other kinds and for null entries, so both are
        // skipped and the rest keep their relative order.
        if (auto typed = std::dynamic_pointer_cast<T>(t)) out.push_back(typed);
    }
    return out;
}

// The block's lists filled from a flat list, each kind in list order: what a producer puts into the block.
MainBlock blockOf(const std::vector<TxPtr>& list) {
    MainBlock block;
    block.setPromoterTxList(ofKind<PromoterTx>(list));
    block.setExitPromoterTxList(ofKind<ExitPromoterTx>(list));
    block.setTransferTxList(ofKind<TransferTx>(list));
    block.setSlashingTxList(ofKind<SlashingTx>(list));
    block.setTokenTxList(ofKind<TokenTx>(list));
    block.setRewardTxList(ofKind<RewardTx>(list));
    return block;
}

const std::vector<std::string> kBlockOrder = {"p", "e", "t1", "t2", "s", "k", "r"};

// The producer signs the transaction root over the order building made; importers and validators rebuild the
// list from the block's kind lists. Both must give the same order, or every block fails its root elsewhere.
TEST(TransactionOrderTest, TheBuiltOrderIsTheOrderReadBackFromTheBlock) {
    // Deliberately mixed, so that grouping has work to do. Only t1 and t2 share a kind, and they
    // must keep the order in which they were picked.
    const std::vector<TxPtr> picked = {tx<TransferTx>("t1"), tx<TokenTx>("k"),     tx<SlashingTx>("s"),
                                       tx<PromoterTx>("p"),  tx<TransferTx>("t2"), tx<ExitPromoterTx>("e"),
                                       tx<RewardTx>("r")};
    const auto built = TransactionOrder::byKind(picked);
    EXPECT_EQ(hashesOf(built), kBlockOrder);

    const MainBlock block = blockOf(picked);
    EXPECT_EQ(hashesOf(TransactionOrder::ofBlock(block, true)), hashesOf(built));
    // Passing false leaves out the reward, which is last in the listing, so the expected list is
    // the same one without its final entry.
    EXPECT_EQ(hashesOf(TransactionOrder::ofBlock(block, false)),
              std::vector<std::string>(kBlockOrder.begin(), kBlockOrder.end() - 1));
}

TEST(TransactionOrderTest, NullEntriesAreRefused) {
    MainBlock block = blockOf({tx<TransferTx>("t")});
    // Set directly on the block, because blockOf would silently drop a null on the way in.
    block.setTokenTxList({nullptr});
    EXPECT_THROW(TransactionOrder::ofBlock(block, false), std::invalid_argument);
    EXPECT_THROW(TransactionOrder::byKind({tx<TransferTx>("t"), nullptr}), std::invalid_argument);
    // A list of one needs no comparison to be sorted, so the null must be caught by a check of its
    // own.
    std::vector<TxPtr> withNull = {nullptr};
    EXPECT_THROW(TransactionOrder::sortForExecution(withNull), std::invalid_argument);
}

TEST(TransactionOrderTest, ExecutionRunsTheRewardFirstThenNoncesStably) {
    const MainBlock block =
        blockOf({tx<PromoterTx>("p", 2), tx<ExitPromoterTx>("e", 0), tx<TransferTx>("t1", 1), tx<TransferTx>("t2", 0),
                 tx<SlashingTx>("s", 1), tx<TokenTx>("k", 0), tx<RewardTx>("r", 5)});
    auto list = TransactionOrder::ofBlock(block, true);
    TransactionOrder::sortForExecution(list);
    // The listing is p, e, t1, t2, s, k, r with nonces 2, 0, 1, 0, 1, 0, 5. The reward goes first
    // despite its 5; nonce 0 then gives e, t2, k, nonce 1 gives t1, s, and p comes last. Within a
    // nonce the listing order must survive, or nodes could execute the same block differently.
    EXPECT_EQ(hashesOf(list), (std::vector<std::string>{"r", "e", "t2", "k", "t1", "s", "p"}));
}

}  // namespace
}  // namespace velmora
