/*
 * Holds the state shared by the main block kinds and fixes how it is encoded, while the concrete
 * kinds derive from it and supply the type. An instance is filled either through the full
 * constructor, or by starting empty and then calling read or the setters. The object owns its
 * strings and lists by value, and the getters hand out references into them. No setter touches
 * another field, so whoever changes a list is also responsible for the merkle roots, the hash and
 * the signature that go with it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/model/message/AccountStateMessage.h"
#include "velmora/model/message/BlockMessage.h"
#include "velmora/model/message/ExitPromoterTransactionMessage.h"
#include "velmora/model/message/PromoterStateMessage.h"
#include "velmora/model/message/PromoterTransactionMessage.h"
#include "velmora/model/message/ReceiptMessage.h"
#include "velmora/model/message/RewardTransactionMessage.h"
#include "velmora/model/message/SlashingTransactionMessage.h"
#include "velmora/model/message/TokenStateMessage.h"
#include "velmora/model/message/TokenTransactionMessage.h"
#include "velmora/model/message/TransferTransactionMessage.h"

namespace velmora {

// The main-block layout: the header, the three merkle roots, then ten counted lists in this order:
// rewards, promoter registrations, exits, transfers, slashing reports, promoter states, account states,
// receipts, token operations, token states.
//
// Two are equal when of the exact same kind with all nineteen fields equal, lists element by element.
class BaseMainBlockMessage : public BlockMessage {
public:
    ~BaseMainBlockMessage() override = default;

    // Both directions are final, so a derived kind cannot append or reorder fields, and all kinds
    // built on this class share one encoding.
    void read(ByteBuffer& buf) final;
    void write(ByteBuffer& buf) const final;

    // The reference points at the member itself, so it shows later changes made by the setter or
    // by read. Copy the string if the old value is still needed.
    const std::string& getTransactionMerkleHash() const noexcept { return transactionMerkleHash_; }
    // Stores the root as given and does not compare it with the transaction lists.
    void setTransactionMerkleHash(std::string value) { transactionMerkleHash_ = std::move(value); }
    const std::string& getStateMerkleHash() const noexcept { return stateMerkleHash_; }
    void setStateMerkleHash(std::string value) { stateMerkleHash_ = std::move(value); }
    const std::string& getReceiptMerkleHash() const noexcept { return receiptMerkleHash_; }
    void setReceiptMerkleHash(std::string value) { receiptMerkleHash_ = std::move(value); }

    const std::vector<RewardTransactionMessage>& getRewardTransactions() const noexcept { return rewardTransactions_; }
    // Replaces the whole list, which invalidates references and pointers into the old one,
    // including those obtained from getAllTransactions.
    void setRewardTransactions(std::vector<RewardTransactionMessage> v) { rewardTransactions_ = std::move(v); }
    const std::vector<PromoterTransactionMessage>& getPromoterTransactionMessages() const noexcept {
        return promoterTransactionMessages_;
    }
    void setPromoterTransactionMessages(std::vector<PromoterTransactionMessage> v) {
        promoterTransactionMessages_ = std::move(v);
    }
    const std::vector<ExitPromoterTransactionMessage>& getExitPromoterTransactions() const noexcept {
        return exitPromoterTransactions_;
    }
    void setExitPromoterTransactions(std::vector<ExitPromoterTransactionMessage> v) {
        exitPromoterTransactions_ = std::move(v);
    }
    const std::vector<TransferTransactionMessage>& getTransferTransactions() const noexcept {
        return transferTransactions_;
    }
    void setTransferTransactions(std::vector<TransferTransactionMessage> v) { transferTransactions_ = std::move(v); }
    const std::vector<SlashingTransactionMessage>& getSlashingTransactions() const noexcept {
        return slashingTransactions_;
    }
    void setSlashingTransactions(std::vector<SlashingTransactionMessage> v) { slashingTransactions_ = std::move(v); }
    const std::vector<PromoterStateMessage>& getPromoterStateMessages() const noexcept {
        return promoterStateMessages_;
    }
    // Replacing a state list likewise invalidates pointers returned earlier by getAllStates. The
    // state merkle root keeps its previous value.
    void setPromoterStateMessages(std::vector<PromoterStateMessage> v) { promoterStateMessages_ = std::move(v); }
    const std::vector<AccountStateMessage>& getAccountStates() const noexcept { return accountStates_; }
    void setAccountStates(std::vector<AccountStateMessage> v) { accountStates_ = std::move(v); }
    const std::vector<ReceiptMessage>& getReceipts() const noexcept { return receipts_; }
    // Leaves receiptMerkleHash_ unchanged, so the two have to be set together when they are meant
    // to agree.
    void setReceipts(std::vector<ReceiptMessage> v) { receipts_ = std::move(v); }
    const std::vector<TokenTransactionMessage>& getTokenTransactions() const noexcept { return tokenTransactions_; }
    void setTokenTransactions(std::vector<TokenTransactionMessage> v) { tokenTransactions_ = std::move(v); }
    const std::vector<TokenStateMessage>& getTokenStateMessages() const noexcept { return tokenStateMessages_; }
    void setTokenStateMessages(std::vector<TokenStateMessage> v) { tokenStateMessages_ = std::move(v); }

    // Promoter registrations, exits, transfers, slashing reports, token operations, rewards.
    std::vector<const TransactionMessage*> getAllTransactions() const;
    // Promoter states, account states, token states.
    std::vector<const StateMessage*> getAllStates() const;

    // Takes the base type, so any two main blocks can be passed. The kind is checked at run time,
    // and blocks of different kinds give false.
    bool equals(const BaseMainBlockMessage& other) const;
    // Not virtual: a call through the base reference runs this version, which covers only the
    // fields held here and in the header.
    std::size_t hash() const;
    // Both operands are base references, so objects of derived kinds convert to them and can be
    // compared with == directly.
    friend bool operator==(const BaseMainBlockMessage& a, const BaseMainBlockMessage& b) { return a.equals(b); }

protected:
    // Gives a block with height and timestamp 0 and empty strings and lists, ready for read to
    // fill.
    BaseMainBlockMessage() = default;
    // The token lists come last and default to empty, so a caller can leave out both. Such a block
    // still encodes them, as two empty lists at the end.
    BaseMainBlockMessage(int64_t height, std::string previousHash, int64_t timestamp, std::string hash,
                         std::string signature, std::string publicKey, std::string transactionMerkleHash,
                         std::string stateMerkleHash, std::string receiptMerkleHash,
                         std::vector<RewardTransactionMessage> rewardTransactions,
                         std::vector<PromoterTransactionMessage> promoterTransactionMessages,
                         std::vector<ExitPromoterTransactionMessage> exitPromoterTransactions,
                         std::vector<TransferTransactionMessage> transferTransactions,
                         std::vector<SlashingTransactionMessage> slashingTransactions,
                         std::vector<PromoterStateMessage> promoterStateMessages,
                         std::vector<AccountStateMessage> accountStates, std::vector<ReceiptMessage> receipts,
                         std::vector<TokenTransactionMessage> tokenTransactions = {},
                         std::vector<TokenStateMessage> tokenStateMessages = {});
    // Copying and moving are protected, so code outside the hierarchy cannot slice a concrete
    // block through a base reference. Declaring the destructor suppresses the implicit moves,
    // which is why they are spelled out.
    BaseMainBlockMessage(const BaseMainBlockMessage&) = default;
    BaseMainBlockMessage(BaseMainBlockMessage&&) = default;
    BaseMainBlockMessage& operator=(const BaseMainBlockMessage&) = default;
    BaseMainBlockMessage& operator=(BaseMainBlockMessage&&) = default;

private:
    std::string transactionMerkleHash_;
    std::string stateMerkleHash_;
    std::string receiptMerkleHash_;
    // The lists hold their elements by value, so copying a block copies all transactions, states
    // and receipts, and the copy shares nothing with its source.
    std::vector<RewardTransactionMessage> rewardTransactions_;
    std::vector<PromoterTransactionMessage> promoterTransactionMessages_;
    std::vector<ExitPromoterTransactionMessage> exitPromoterTransactions_;
    std::vector<TransferTransactionMessage> transferTransactions_;
    std::vector<SlashingTransactionMessage> slashingTransactions_;
    std::vector<PromoterStateMessage> promoterStateMessages_;
    std::vector<AccountStateMessage> accountStates_;
    std::vector<ReceiptMessage> receipts_;
    std::vector<TokenTransactionMessage> tokenTransactions_;
    std::vector<TokenStateMessage> tokenStateMessages_;
};

}  // namespace velmora
