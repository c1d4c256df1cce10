#pragma once

#include <cstdint>
#include <optional>

#include "velmora/service/transaction/confirmed/TxService.h"

namespace velmora {

class ChainSpec;

class NodeKeyHolder;
class RewardTransactionRepo;
class RewardTx;

// Block rewards, paid by the treasury: creation for this node's blocks, apply, store, query. Never pending.
class RewardTxService : public TxService {
public:
    RewardTxService(const RewardTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                    StateManager& stateManager, const ConsensusProperties& consensus,
                    const NodeKeyHolder& nodeKeyHolder, const ChainSpec& chainSpec);

    // The unsaved, signed reward of a new block at the height, paid to the wallet of the node key's promoter.
    // NotFoundException "State with address <key> not found" when the node key has no stored state.
    std::shared_ptr<RewardTx> create(int64_t timestamp, int64_t height) const;
    // The same, paid to `promoterWallet`: for a caller that has read the node key's promoter state itself.
    std::shared_ptr<RewardTx> create(int64_t timestamp, int64_t height, const std::string& promoterWallet) const;
    // Refuses an amount other than rewardAt(height); treasury -> recipient, the expected amount.
    ReceiptPtr process(const RewardTx& tx, const std::string& promoterWallet, int64_t height);
    TxPtr commit(const std::shared_ptr<RewardTx>& tx, const Receipt* receipt = nullptr) const;

    // The first stored reward of the block, or null.
    std::shared_ptr<RewardTx> byBlock(const MainBlock& block) const;
    std::vector<TxPtr> allByRecipientAddress(const std::string& address) const;
    Page<TxPtr> byRecipientAddress(const std::string& address, const AppPageRequest& pageRequest) const;

    // The scheduled reward at the height, capped at the treasury's committed balance.
    Decimal rewardAt(int64_t height) const;

private:
    const RewardTransactionRepo& rewardRepo_;
    const NodeKeyHolder& nodeKeyHolder_;
    const ChainSpec& chainSpec_;
};

}  // namespace velmora
