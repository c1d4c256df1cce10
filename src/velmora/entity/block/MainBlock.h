/*
 * Declares the block kind that carries transactions, states and receipts, held as lists of shared
 * pointers beside three merkle root texts. The roots reach the block hash through payload(); the
 * lists do not, so a change to a list shows in the hash only once the matching root and then the
 * hash are set anew. No setter does this, which leaves the order to the caller: lists, roots,
 * hash. Records that point back to a block get it through asLink().
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/block/Block.h"

namespace velmora {

// Declarations are enough for lists of shared_ptr and keep the record headers out of every
// includer. Code that looks inside a record has to include that record's own header.
class RewardTx;
class PromoterTx;
class ExitPromoterTx;
class TransferTx;
class SlashingTx;
class TokenTx;
class State;
class PromoterState;
class AccountState;
class Receipt;

// A block of one production slot. Payload: the UTF-8 texts of the transaction, state and receipt merkle
// roots back to back. Only the header fields and the roots are stored with the block's row; the lists
// travel in memory, in messages and in staging rows, in the order they were built or received.
class MainBlock : public Block {
public:
    using RewardTxList = std::vector<std::shared_ptr<RewardTx>>;
    using PromoterTxList = std::vector<std::shared_ptr<PromoterTx>>;
    using ExitPromoterTxList = std::vector<std::shared_ptr<ExitPromoterTx>>;
    using TransferTxList = std::vector<std::shared_ptr<TransferTx>>;
    using SlashingTxList = std::vector<std::shared_ptr<SlashingTx>>;
    using PromoterStateList = std::vector<std::shared_ptr<PromoterState>>;
    using AccountStateList = std::vector<std::shared_ptr<AccountState>>;
    using ReceiptList = std::vector<std::shared_ptr<Receipt>>;
    using TokenTxList = std::vector<std::shared_ptr<TokenTx>>;
    // TokenState and TokenBalanceState records in one list.
    using TokenStateList = std::vector<std::shared_ptr<State>>;

    // Leaves texts and lists empty, so carriesRecords() is false until a list is filled.
    MainBlock() = default;
    // The first nine arguments alone make a header-only block, which is how headerCopy() calls it.
    // The token lists come after transactionsCount and epochIndex, so a caller with token records
    // has to pass those two explicitly.
    MainBlock(int64_t timestamp, int64_t height, std::string previousHash, std::string hash, std::string signature,
              std::string publicKey, std::string transactionMerkleHash, std::string stateMerkleHash,
              std::string receiptMerkleHash, RewardTxList rewardTxList = {}, PromoterTxList promoterTxList = {},
              ExitPromoterTxList exitPromoterTxList = {}, TransferTxList transferTxList = {},
              SlashingTxList slashingTxList = {}, PromoterStateList promoterStateList = {},
              AccountStateList accountStateList = {}, ReceiptList receipts = {}, int64_t transactionsCount = 0,
              std::optional<int64_t> epochIndex = std::nullopt, TokenTxList tokenTxList = {},
              TokenStateList tokenStateList = {});
    // Declaring the destructor would suppress the implicit moves, so all five members are spelled
    // out; without the move pair, a moved block would silently be copied, lists included.
    MainBlock(const MainBlock&);
    MainBlock(MainBlock&&) noexcept;
    MainBlock& operator=(const MainBlock&);
    MainBlock& operator=(MainBlock&&) noexcept;
    ~MainBlock() override;

    // Has to stay MAIN for this class and its subclasses alone: Block::asLink casts to MainBlock
    // on this value without a runtime check.
    BlockKind kind() const override { return BlockKind::MAIN; }
    Bytes payload() const override;
    // Needs no block, so the payload for Block::generateHash can be built before the block exists.
    // The views are read during the call and not kept.
    static Bytes payloadOf(std::string_view transactionMerkleHash, std::string_view stateMerkleHash,
                           std::string_view receiptMerkleHash);

    const std::string& getTransactionMerkleHash() const { return transactionMerkleHash_; }
    // Changes the payload but not the stored hash or signature, which stay as they were until
    // their own setters are called; the same holds for the other two roots.
    void setTransactionMerkleHash(std::string v) { transactionMerkleHash_ = std::move(v); }
    const std::string& getStateMerkleHash() const { return stateMerkleHash_; }
    void setStateMerkleHash(std::string v) { stateMerkleHash_ = std::move(v); }
    const std::string& getReceiptMerkleHash() const { return receiptMerkleHash_; }
    void setReceiptMerkleHash(std::string v) { receiptMerkleHash_ = std::move(v); }

    // The list is const but its elements are pointers to mutable records, so a change made through
    // one is seen by every block sharing that record. The reference is valid only while this block
    // lives and the list is not replaced.
    const RewardTxList& getRewardTxList() const { return rewardTxList_; }
    // Replaces the whole list; like the other list setters it touches neither transactionsCount
    // nor any root.
    void setRewardTxList(RewardTxList v) { rewardTxList_ = std::move(v); }
    const PromoterTxList& getPromoterTxList() const { return promoterTxList_; }
    void setPromoterTxList(PromoterTxList v) { promoterTxList_ = std::move(v); }
    const ExitPromoterTxList& getExitPromoterTxList() const { return exitPromoterTxList_; }
    void setExitPromoterTxList(ExitPromoterTxList v) { exitPromoterTxList_ = std::move(v); }
    const TransferTxList& getTransferTxList() const { return transferTxList_; }
    void setTransferTxList(TransferTxList v) { transferTxList_ = std::move(v); }
    const SlashingTxList& getSlashingTxList() const { return slashingTxList_; }
    void setSlashingTxList(SlashingTxList v) { slashingTxList_ = std::move(v); }
    const PromoterStateList& getPromoterStateList() const { return promoterStateList_; }
    void setPromoterStateList(PromoterStateList v) { promoterStateList_ = std::move(v); }
    const AccountStateList& getAccountStateList() const { return accountStateList_; }
    void setAccountStateList(AccountStateList v) { accountStateList_ = std::move(v); }
    const ReceiptList& getReceipts() const { return receipts_; }
    void setReceipts(ReceiptList v) { receipts_ = std::move(v); }
    // A stored number, not the size of the transaction lists: filling them with 3 entries leaves
    // it at 0 until it is set.
    int64_t getTransactionsCount() const { return transactionsCount_; }
    void setTransactionsCount(int64_t v) { transactionsCount_ = v; }
    // No value means that the epoch is not known on this object, which is distinct from epoch 0.
    // The index is not part of payload(), so setting it does not affect the hash.
    const std::optional<int64_t>& getEpochIndex() const { return epochIndex_; }
    void setEpochIndex(std::optional<int64_t> v) { epochIndex_ = v; }
    const TokenTxList& getTokenTxList() const { return tokenTxList_; }
    void setTokenTxList(TokenTxList v) { tokenTxList_ = std::move(v); }
    const TokenStateList& getTokenStateList() const { return tokenStateList_; }
    void setTokenStateList(TokenStateList v) { tokenStateList_ = std::move(v); }

    // True when any of the ten lists holds an entry.
    bool carriesRecords() const;
    // A copy with the stored fields only (id, header and roots; empty lists, count 0, no epoch index).
    MainBlock headerCopy() const;
    // The block itself when it carries no records, else a shared copy of its header (see Block::asLink).
    static std::shared_ptr<const MainBlock> asLink(std::shared_ptr<const MainBlock> block);

private:
    // These three texts are the whole payload, in the order transaction, state, receipt.
    std::string transactionMerkleHash_;
    std::string stateMerkleHash_;
    std::string receiptMerkleHash_;
    // A list added to this class also needs a place in carriesRecords(), or a link could keep its
    // records alive.
    RewardTxList rewardTxList_;
    PromoterTxList promoterTxList_;
    ExitPromoterTxList exitPromoterTxList_;
    TransferTxList transferTxList_;
    SlashingTxList slashingTxList_;
    PromoterStateList promoterStateList_;
    AccountStateList accountStateList_;
    ReceiptList receipts_;
    int64_t transactionsCount_ = 0;
    std::optional<int64_t> epochIndex_;
    TokenTxList tokenTxList_;
    // Elements are held by their State base, so a reader has to find out the concrete type before
    // using the fields of either kind.
    TokenStateList tokenStateList_;
};

}  // namespace velmora
