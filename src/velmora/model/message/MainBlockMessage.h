/*
 * Gives the common block message base a concrete, final type and a short log text. It adds no
 * fields: the constructor passes each argument on to BaseMainBlockMessage, and toString() takes
 * only the hash back through getHash().
 */
#pragma once

#include <string>

#include "velmora/model/message/BaseMainBlockMessage.h"

namespace velmora {

// A committed main block as an epoch page carries it. Never dropped as expired.
class MainBlockMessage final : public BaseMainBlockMessage {
public:
    MainBlockMessage() = default;
    // Arguments reach the base by position. Six strings in a row, from hash to receiptMerkleHash,
    // share one type, so two swapped ones would compile and store values in the wrong fields; keep
    // this list and the call below in step with the base constructor. The lists are taken by value
    // and moved on, so a caller that passes them with std::move copies no elements. The two token
    // lists may be left out and are then empty.
    MainBlockMessage(int64_t height, std::string previousHash, int64_t timestamp, std::string hash,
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
                     std::vector<TokenStateMessage> tokenStateMessages = {})
        : BaseMainBlockMessage(height, std::move(previousHash), timestamp, std::move(hash), std::move(signature),
                               std::move(publicKey), std::move(transactionMerkleHash), std::move(stateMerkleHash),
                               std::move(receiptMerkleHash), std::move(rewardTransactions),
                               std::move(promoterTransactionMessages), std::move(exitPromoterTransactions),
                               std::move(transferTransactions), std::move(slashingTransactions),
                               std::move(promoterStateMessages), std::move(accountStates), std::move(receipts),
                               std::move(tokenTransactions), std::move(tokenStateMessages)) {}

    // "MainBlockMessage(hash=<hash>)", for logs.
    std::string toString() const { return "MainBlockMessage(hash=" + getHash() + ")"; }
};

}  // namespace velmora
