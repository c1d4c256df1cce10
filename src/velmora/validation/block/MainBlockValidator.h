#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/entity/transaction/TransactionKind.h"
#include "velmora/util/Decimal.h"
#include "velmora/validation/block/BlockValidator.h"
#include "velmora/validation/transaction/TransactionValidationPipeline.h"

namespace velmora {

class AdmittedSignatures;
class ConsensusProperties;
class Database;
class ExitPromoterTransactionValidator;
class PromoterState;
class PromoterTransactionValidator;
class RewardTransactionValidator;
class SlashingTransactionValidator;
class TokenTxValidator;
class Transaction;
class TransactionValidator;
class TransferTransactionValidator;
class ValidationLedger;
class VelmoraLock;
class VerificationPool;

// Checks main blocks: four check lists of growing strength, from the header alone to the re-execution of the
// block against the world state. Created once at start; keeps nothing between calls. The check functions it
// hands out refer to it and must not outlive it. Every check requires `block` to be a MainBlock
// (std::invalid_argument otherwise).
class MainBlockValidator : public BlockValidator {
public:
    static constexpr int32_t MAX_SLASHING_PER_BLOCK = 8;

    // The ledger is what the checks read and where the re-execution runs; the database is where validate and
    // verify open their read-only transaction; the chain lock is the one whose write side the re-execution
    // takes; the pool checks a block's transaction signatures together.
    MainBlockValidator(const ConsensusProperties& consensus, ValidationLedger& ledger,
                       const RewardTransactionValidator& rewardValidator,
                       const PromoterTransactionValidator& promoterValidator,
                       const ExitPromoterTransactionValidator& exitPromoterValidator,
                       const TransferTransactionValidator& transferValidator,
                       const SlashingTransactionValidator& slashingValidator, const TokenTxValidator& tokenValidator,
                       Database& database, VelmoraLock& chainLock, VerificationPool& verificationPool,
                       const Clock& clock);

    // Runs the pipeline inside a read-only database transaction, joining the caller's when one is open. A
    // refusal does not mark the caller's transaction for rollback; any other error does.
    void validate(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew,
                  const BlockValidationPipeline& blockValidationPipeline) const override;

    // ---- Check lists, each a new array
    // Signature, hash, timestamp, height, previous hash.
    std::vector<BlockCheckFunction> checkLightOnSync() const;
    // checkLightOnSync, then the state root.
    std::vector<BlockCheckFunction> checkLight() const;
    // checkLightOnSync, then token activation, transaction and receipt roots, transaction hashes, transaction
    // signatures and sender addresses.
    std::vector<BlockCheckFunction> checkFullOnSync() const;
    // checkLight, then transaction and receipt roots, balances, reward, promoter, exit, transfer and slashing
    // transactions, token activation, token transactions, receipts and states (re-execution on new blocks).
    std::vector<BlockCheckFunction> checkFull() const;

    // ---- Root and whole-block checks
    // The states' hashes with lastMainBlock's state root as the last leaf; a block without states passes.
    BlockCheckFunction checkStateMerkleHash() const;
    BlockCheckFunction checkTransactionMerkleHash() const;
    BlockCheckFunction checkReceiptMerkleHash() const;
    // Each transaction's hash rule; the rule's own refusal leaves unchanged.
    BlockCheckFunction checkTransactionsHashes() const;
    // The reward's signature, then each other transaction's signature and sender address; the rule's own
    // refusal leaves unchanged.
    BlockCheckFunction checkTransactionsSignatures() const;
    // No token transaction below consensus.token-activation-height.
    BlockCheckFunction checkTokenActivation() const;

    // ---- Transaction checks: each kind's in-block list followed by the block-time window
    BlockCheckFunction checkRewardTransaction() const;
    BlockCheckFunction checkPromoterTransactions() const;
    BlockCheckFunction checkExitPromoterTransactions() const;
    BlockCheckFunction checkTransferTransactions() const;
    BlockCheckFunction checkSlashingTransactions() const;
    BlockCheckFunction checkTokenTransactions() const;
    // The in-block list of a transaction kind as the checks above run it in a block of that height and timestamp:
    // the kind validator's own list, then (but for the reward) the block-time window, a transfer's recipient
    // format before it.
    TransactionValidationPipeline inBlockPipeline(TransactionKind kind, int64_t blockHeight,
                                                  int64_t blockTimestamp) const;
    // Runs that list over tx; the first broken rule's ValidationException, or any other error, passes to the
    // caller, and nothing is logged.
    void checkInBlock(const Transaction& tx, int64_t blockHeight, int64_t blockTimestamp) const;
    // The shared pool on which a block's signatures are checked together.
    VerificationPool& verificationPool() const { return verificationPool_; }
    // The signatures the node's intake checks found to hold (any kind validator holds them).
    AdmittedSignatures& admittedSignatures() const;

    // ---- Balance, receipt and state checks
    // On new blocks: what the block takes from each sender is covered by its committed balance.
    BlockCheckFunction checkBalances() const;
    // Every carried state and receipt matches its hash; on new blocks the block is executed again under the
    // chain write lock and must carry exactly the computed receipts and changed states. A caller holding only
    // the read side of the chain lock gets std::logic_error.
    BlockCheckFunction checkReceiptsAndStates() const;

    // Whether root is the merkle root of the hashes; never for an empty list.
    static bool verifyMerkleRootHash(const std::string& root, const std::vector<std::string>& hashes);
    // Whether the reward equals, by value, what is due at the height: the scheduled reward, but not more than
    // the treasury's committed balance.
    bool verifyReward(const Decimal& reward, int64_t height) const;

    // Whether the pipeline holds the re-execution check (checkReceiptsAndStates).
    static bool reExecutes(const BlockValidationPipeline& pipeline);

private:
    // The re-execution check as a type of its own, so that validate can tell a list that holds it.
    struct ReExecution {
        const MainBlockValidator* validator;
        void operator()(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock, bool isNew) const;
    };
    void receiptsAndStates(const Block& block, bool isNew) const;

    const TransactionValidator& validatorOf(TransactionKind kind) const;
    // The promoter state stored under the producer's key; NotFoundException when there is none.
    std::shared_ptr<const PromoterState> producerState(const std::string& publicKey) const;

    const ConsensusProperties& consensus_;
    ValidationLedger& ledger_;
    const RewardTransactionValidator& rewardValidator_;
    const PromoterTransactionValidator& promoterValidator_;
    const ExitPromoterTransactionValidator& exitPromoterValidator_;
    const TransferTransactionValidator& transferValidator_;
    const SlashingTransactionValidator& slashingValidator_;
    const TokenTxValidator& tokenValidator_;
    Database& database_;
    VelmoraLock& chainLock_;
    VerificationPool& verificationPool_;
};

}  // namespace velmora
