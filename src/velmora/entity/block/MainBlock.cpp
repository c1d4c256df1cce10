/*
 * Assembles a main block, supplies its three merkle roots as the payload of the hash preimage, and
 * reduces a block with records to its header when something links to it. Block::asLink sends main
 * blocks to MainBlock::asLink, which asks carriesRecords() and, if needed, takes headerCopy().
 * That step prevents a cycle of shared pointers: a block owns its receipts, and a receipt keeps a
 * pointer to its block.
 */
#include "velmora/entity/block/MainBlock.h"

#include <utility>

#include "velmora/entity/Receipt.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/State.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {

// Stores the values as given: the roots, the hash and transactionsCount are neither derived from
// the lists nor checked against them.
MainBlock::MainBlock(int64_t timestamp, int64_t height, std::string previousHash, std::string hash,
                     std::string signature, std::string publicKey, std::string transactionMerkleHash,
                     std::string stateMerkleHash, std::string receiptMerkleHash, RewardTxList rewardTxList,
                     PromoterTxList promoterTxList, ExitPromoterTxList exitPromoterTxList,
                     TransferTxList transferTxList, SlashingTxList slashingTxList, PromoterStateList promoterStateList,
                     AccountStateList accountStateList, ReceiptList receipts, int64_t transactionsCount,
                     std::optional<int64_t> epochIndex, TokenTxList tokenTxList, TokenStateList tokenStateList)
    : Block(timestamp, height, std::move(previousHash), std::move(hash), std::move(signature), std::move(publicKey)),
      transactionMerkleHash_(std::move(transactionMerkleHash)),
      stateMerkleHash_(std::move(stateMerkleHash)),
      receiptMerkleHash_(std::move(receiptMerkleHash)),
      rewardTxList_(std::move(rewardTxList)),
      promoterTxList_(std::move(promoterTxList)),
      exitPromoterTxList_(std::move(exitPromoterTxList)),
      transferTxList_(std::move(transferTxList)),
      slashingTxList_(std::move(slashingTxList)),
      promoterStateList_(std::move(promoterStateList)),
      accountStateList_(std::move(accountStateList)),
      receipts_(std::move(receipts)),
      transactionsCount_(transactionsCount),
      epochIndex_(epochIndex),
      tokenTxList_(std::move(tokenTxList)),
      tokenStateList_(std::move(tokenStateList)) {}

// Out of line so that the list element types are complete here and not in every includer.
MainBlock::MainBlock(const MainBlock&) = default;
// Because of noexcept, a std::vector of blocks moves its elements when it grows; without it the
// vector would copy them.
MainBlock::MainBlock(MainBlock&&) noexcept = default;
// Copies the lists of shared pointers, not the records, so both blocks then refer to the same
// record objects.
MainBlock& MainBlock::operator=(const MainBlock&) = default;
MainBlock& MainBlock::operator=(MainBlock&&) noexcept = default;
MainBlock::~MainBlock() = default;

Bytes MainBlock::payload() const { return payloadOf(transactionMerkleHash_, stateMerkleHash_, receiptMerkleHash_); }

Bytes MainBlock::payloadOf(std::string_view transactionMerkleHash, std::string_view stateMerkleHash,
                           std::string_view receiptMerkleHash) {
    Bytes out;
    out.reserve(transactionMerkleHash.size() + stateMerkleHash.size() + receiptMerkleHash.size());
    // The order feeds the block hash, so swapping two differing roots changes it. Three
    // 64-character roots make 192 bytes.
    ByteUtils::appendUtf8(out, transactionMerkleHash);
    ByteUtils::appendUtf8(out, stateMerkleHash);
    ByteUtils::appendUtf8(out, receiptMerkleHash);
    return out;
}

bool MainBlock::carriesRecords() const {
    // A list left out of this test would let asLink return a block that still owns records, so a
    // new list has to be added here too. transactionsCount is not consulted: a block with count 5
    // and empty lists is its own link.
    return !rewardTxList_.empty() || !promoterTxList_.empty() || !exitPromoterTxList_.empty() ||
           !transferTxList_.empty() || !slashingTxList_.empty() || !promoterStateList_.empty() ||
           !accountStateList_.empty() || !receipts_.empty() || !tokenTxList_.empty() || !tokenStateList_.empty();
}

MainBlock MainBlock::headerCopy() const {
    MainBlock copy(getTimestamp(), getHeight(), getPreviousHash(), getHash(), getSignature(), getPublicKey(),
                   transactionMerkleHash_, stateMerkleHash_, receiptMerkleHash_);
    // The constructor takes no id, so it is set separately; with id 0 the copy would no longer
    // equal the saved block.
    copy.setId(getId());
    return copy;
}

std::shared_ptr<const MainBlock> MainBlock::asLink(std::shared_ptr<const MainBlock> block) {
    // The copy is a snapshot: if the original gets its id or hash after linking, the link keeps
    // the old values. A null block comes back as null.
    if (block && block->carriesRecords()) return std::make_shared<const MainBlock>(block->headerCopy());
    return block;
}

}  // namespace velmora
