/*
 * Creates, applies, stores and finds the rewards that the treasury pays for blocks. Both create
 * and process take the amount from rewardAt, so a created reward is accepted only if the height
 * and treasury balance give the same amount when it is applied. Creation signs with this node's
 * key, while applying moves the amount from the treasury to the recipient without a nonce or fee
 * step.
 */
#include "velmora/service/transaction/confirmed/RewardTxService.h"

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/RewardTransactionRepo.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

RewardTxService::RewardTxService(const RewardTransactionRepo& repository, const UTransactionRepo& uTransactionRepo,
                                 StateManager& stateManager, const ConsensusProperties& consensus,
                                 const NodeKeyHolder& nodeKeyHolder, const ChainSpec& chainSpec)
    : TxService(repository, uTransactionRepo, stateManager, consensus),
      rewardRepo_(repository),
      nodeKeyHolder_(nodeKeyHolder),
      chainSpec_(chainSpec) {}

Decimal RewardTxService::rewardAt(int64_t height) const {
    const Decimal treasury = stateManager_.walletBalanceByAddress(treasuryAddress());
    const Decimal scheduled = consensus_.scheduledReward(height);
    // The smaller of the two wins: a scheduled 50 against a treasury of 30 pays 30, and against a
    // treasury of 80 pays 50. This keeps a reward from exceeding the balance read above.
    return scheduled.compareTo(treasury) <= 0 ? scheduled : treasury;
}

std::shared_ptr<RewardTx> RewardTxService::create(int64_t timestamp, int64_t height) const {
    const std::string& nodeKey = nodeKeyHolder_.getPublicKeyAsHexString();
    const auto state = stateManager_.getByAddress(nodeKey);
    // The cast gives null both when the key has no state and when its state is of another kind, so
    // both cases end in the same NotFoundException. The pointer is borrowed from state, which must
    // stay alive until the wallet has been read.
    const auto* promoter = dynamic_cast<const PromoterState*>(state.get());
    if (!promoter) throw NotFoundException(NotFoundException::stateMessage(nodeKey));
    return create(timestamp, height, promoter->getWalletAddress());
}

std::shared_ptr<RewardTx> RewardTxService::create(int64_t timestamp, int64_t height, const std::string& wallet) const {
    // Trailing zeros are removed before hashing, so 2.50 becomes 2.5, and the same value goes into
    // both the hash and the record.
    const Decimal reward = rewardAt(height).stripTrailingZeros();
    const std::string& nodeKey = nodeKeyHolder_.getPublicKeyAsHexString();
    const Decimal fee(0, 0);
    // The hash covers the timestamp, fee, treasury address, reward and wallet that the record is
    // built with below; a value changed in one place must change in the other, or the hash no
    // longer matches the record.
    const std::string hash = RewardTx::generateHash(chainSpec_, timestamp, fee, treasuryAddress(), reward, wallet, 0);
    // The signature is made over the bytes decoded from the hex hash, not over its text.
    const std::string signature = SignatureUtils::sign(ByteUtils::fromHexString(hash), nodeKeyHolder_.getPrivateKey());
    return std::make_shared<RewardTx>(timestamp, fee, treasuryAddress(), hash, signature, nodeKey, reward, wallet);
}

TxService::ReceiptPtr RewardTxService::process(const RewardTx& tx, const std::string&, int64_t height) {
    // The amount is worked out again from the state rather than taken from the transaction, and a
    // mismatch throws before any balance is touched.
    const Decimal expected = rewardAt(height);
    if (tx.getReward().compareTo(expected) != 0) {
        throw ValidationException("Reward amount mismatch: tx.reward=" + tx.getReward().toPlainString() +
                                  " expected=" + expected.toPlainString());
    }
    // The debit and the credit use the same amount, so the two updates cancel out and the reward
    // creates no new coins.
    stateManager_.updateWalletBalanceByAddress(treasuryAddress(), expected.negate());
    stateManager_.updateWalletBalanceByAddress(tx.getRecipientAddress(), expected);
    Lines lines;
    lines.emplace_back(treasuryAddress(), tx.getRecipientAddress(), expected);
    return receipt(tx.getHash(), lines);
}

TxService::TxPtr RewardTxService::commit(const std::shared_ptr<RewardTx>& tx, const Receipt*) const {
    return store(tx, false);
}

std::shared_ptr<RewardTx> RewardTxService::byBlock(const MainBlock& block) const {
    for (auto& tx : rewardRepo_.findAllByBlock(block)) {
        // Records that are not a RewardTx are skipped, and the first match in the repository's
        // order is returned.
        if (auto reward = std::dynamic_pointer_cast<RewardTx>(tx)) return reward;
    }
    return nullptr;
}

std::vector<TxService::TxPtr> RewardTxService::allByRecipientAddress(const std::string& address) const {
    return rewardRepo_.findAllByRecipientAddress(address);
}

Page<TxService::TxPtr> RewardTxService::byRecipientAddress(const std::string& address,
                                                           const AppPageRequest& pageRequest) const {
    // Searches under the whole set of spellings that AddressUtils gives for the address, whereas
    // allByRecipientAddress passes the address on exactly as received.
    return rewardRepo_.findAllByRecipientAddressIn(AddressUtils::spellings(address), pageRequest);
}

}  // namespace velmora
