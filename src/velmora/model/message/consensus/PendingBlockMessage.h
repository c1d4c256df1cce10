#pragma once

#include <string>
#include <utility>

#include "velmora/model/message/BaseMainBlockMessage.h"

namespace velmora {

// A slot owner's proposed main block. Its body is exactly the main-block layout; only the type code differs
// from an epoch page's main block, and unlike that one it is dropped by the decoder once it is too old.
// Made from a stored record by MessageUtil::ofPendingBlock.
class PendingBlockMessage final : public BaseMainBlockMessage {
public:
    PendingBlockMessage() = default;
    PendingBlockMessage(int64_t height, std::string previousHash, int64_t timestamp, std::string hash,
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
    // The same body under the proposal's kind.
    explicit PendingBlockMessage(BaseMainBlockMessage&& body) : BaseMainBlockMessage(std::move(body)) {}

    // "PendingBlockMessage(hash=<hash>)", for logs.
    std::string toString() const { return "PendingBlockMessage(hash=" + getHash() + ")"; }
};

}  // namespace velmora
