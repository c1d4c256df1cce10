/*
 * Builds the check lists for main blocks and runs them against the ledger. A check is a function
 * object that returns to accept a block and throws to refuse it. A caller wraps one of the lists
 * in a pipeline and passes it to validate, which takes the chain lock, starts the joint signature
 * verification, opens a read-only transaction and only then runs the checks. The checks per
 * transaction kind join the kind validator's own rules with those that depend on the block, and
 * turn a failed transaction into a refusal of the whole block. The strongest check executes a new
 * block again and compares the outcome with what the block carries; its presence in the pipeline
 * decides which side of the lock validate takes.
 */
#include "velmora/validation/block/MainBlockValidator.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/HashUtils.h"
#include "velmora/validation/ValidationPorts.h"
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"
#include "velmora/validation/transaction/PromoterTransactionValidator.h"
#include "velmora/validation/transaction/RewardTransactionValidator.h"
#include "velmora/validation/transaction/SlashingTransactionValidator.h"
#include "velmora/validation/transaction/TokenTxValidator.h"
#include "velmora/validation/transaction/TransferTransactionValidator.h"

namespace velmora {

namespace {

// ASCII letters only, whatever the process locale.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A to Z, so "0xAB" equals "0xab" while any other byte must match exactly. The length
// test comes first because the loop indexes both texts by the length of a. Two empty texts are
// equal.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// Returns the same object under its derived type, so the reference lives only as long as the
// block. Another kind of block is a caller's mistake and no refusal: validate holds back
// ValidationException only, so this error leaves through the database transaction.
const MainBlock& asMain(const Block& block) {
    const auto* main = dynamic_cast<const MainBlock*>(&block);
    if (!main) throw std::invalid_argument("The main block checks apply to main blocks only");
    return *main;
}

// Must run before a list is walked, since the loops in this file dereference entries without
// testing them. An empty list passes.
template <class T>
void requireEntries(const std::vector<std::shared_ptr<T>>& list) {
    for (const auto& entry : list) {
        if (!entry) throw std::invalid_argument("A main block's lists must not hold null");
    }
}

// Promoter, account, then token states.
std::vector<std::shared_ptr<const State>> statesOf(const MainBlock& block) {
    // The order of the three groups is the order of the leaves in checkStateMerkleHash, so
    // changing it changes the expected root. With 2 promoter, 3 account and 1 token states, the
    // token state is leaf 5 counted from 0. The result shares ownership of the states and copies
    // none of them.
    std::vector<std::shared_ptr<const State>> out;
    requireEntries(block.getPromoterStateList());
    requireEntries(block.getAccountStateList());
    requireEntries(block.getTokenStateList());
    out.insert(out.end(), block.getPromoterStateList().begin(), block.getPromoterStateList().end());
    out.insert(out.end(), block.getAccountStateList().begin(), block.getAccountStateList().end());
    out.insert(out.end(), block.getTokenStateList().begin(), block.getTokenStateList().end());
    return out;
}

// The reference points into the block, which must outlive its use.
const std::vector<std::shared_ptr<Receipt>>& receiptsOf(const MainBlock& block) {
    requireEntries(block.getReceipts());
    return block.getReceipts();
}

// The kind validator's in-block list followed by the given rules.
TransactionValidationPipeline extended(const TransactionValidationPipeline& inBlock, std::vector<CheckFunction> added) {
    // Works on a list of its own, so the added rules, which may be bound to one block's timestamp,
    // do not end up in the validator's list.
    std::vector<CheckFunction> rules = inBlock.getHandlers();
    for (auto& rule : added) rules.push_back(std::move(rule));
    return TransactionValidationPipeline(std::move(rules));
}

// Every transaction of the list through one pipeline; the first that fails refuses the block.
template <class T>
void checkKind(const TransactionValidator& validator, const TransactionValidationPipeline& pipeline,
               const std::vector<std::shared_ptr<T>>& list, std::string_view prefix, const MainBlock& block) {
    // An empty list passes, because no kind handled through here is required to appear in a block.
    requireEntries(list);
    for (const auto& tx : list) {
        // The exception raised here names the block and the kind's prefix, not the transaction
        // that failed.
        if (!validator.verify(*tx, pipeline)) throw ValidationException(BlockValidator::refusal(prefix, block));
    }
}

}  // namespace

// Everything passed in is kept by reference, so all of it must outlive this validator.
MainBlockValidator::MainBlockValidator(const ConsensusProperties& consensus, ValidationLedger& ledger,
                                       const RewardTransactionValidator& rewardValidator,
                                       const PromoterTransactionValidator& promoterValidator,
                                       const ExitPromoterTransactionValidator& exitPromoterValidator,
                                       const TransferTransactionValidator& transferValidator,
                                       const SlashingTransactionValidator& slashingValidator,
                                       const TokenTxValidator& tokenValidator, Database& database,
                                       VelmoraLock& chainLock, VerificationPool& verificationPool, const Clock& clock)
    : BlockValidator("MainBlockValidator", clock),
      consensus_(consensus),
      ledger_(ledger),
      rewardValidator_(rewardValidator),
      promoterValidator_(promoterValidator),
      exitPromoterValidator_(exitPromoterValidator),
      transferValidator_(transferValidator),
      slashingValidator_(slashingValidator),
      tokenValidator_(tokenValidator),
      database_(database),
      chainLock_(chainLock),
      verificationPool_(verificationPool) {}

// This is the very set that validate hands to the joint verification, so both work on the same
// entries.
AdmittedSignatures& MainBlockValidator::admittedSignatures() const { return transferValidator_.admittedSignatures(); }

// The order is lock, signatures, transaction, checks. Locals are destroyed in reverse, so the
// verdicts go first and the lock is released last, after the transaction has ended.
void MainBlockValidator::validate(const Block& block, const Block& lastBlock, const MainBlock& lastMainBlock,
                                  bool isNew, const BlockValidationPipeline& blockValidationPipeline) const {
    // A refusal is an answer, not a failure of the reads: it leaves the transaction scope normally and is raised
    // again outside it, so a caller's own transaction that joined this one is not marked for rollback.
    std::exception_ptr refusal;
    // The chain lock comes before the transaction, so the reads below see the state the lock protects and no
    // pool connection is held while waiting for it. Re-execution on a new block needs the write side, taken
    // here already because the read side does not upgrade; every other list reads under the read side.
    std::optional<WriteGuard> write;
    // Both guards are declared empty at function scope so that the one taken below lasts until the
    // return; one declared inside the branch would release the lock before the checks run. Exactly
    // one of the two is filled.
    std::optional<ReadGuard> read;
    // Both conditions are needed: for a block that is not new, receiptsAndStates returns before it
    // asks for the write side, so the read side is enough even when the pipeline holds the
    // re-execution check.
    if (isNew && reExecutes(blockValidationPipeline)) {
        write.emplace(chainLock_);
    } else {
        read.emplace(chainLock_);
    }
    // The transactions' signatures, checked together once the first of them is (and only if one is).
    std::optional<SignatureVerdicts> verdicts;
    // Another kind of block gets no joint verification and still goes through the pipeline, where
    // asMain raises the error.
    if (const auto* main = dynamic_cast<const MainBlock*>(&block)) {
        try {
            std::vector<const Transaction*> txs;
            // The same ledger call with the same flag as in the transaction root and hash checks,
            // so the joint verification covers the transactions those walk. The pointers own
            // nothing: the transactions must stay alive as long as the verdicts.
            for (const auto& tx : ledger_.inBlockOrder(*main, true)) txs.push_back(tx.get());
            // Nothing below names this object. It sits in a variable of function scope so that it
            // stays alive while the pipeline runs.
            verdicts.emplace(verificationPool_, &transferValidator_.admittedSignatures(), std::move(txs));
        } catch (const std::invalid_argument&) {
            // A missing entry, which the checks refuse: each signature is checked on its own meanwhile.
        }
    }
    database_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) {
        try {
            // The class name makes this call the base's version; without it the call would reach
            // this override again and recurse without end.
            BlockValidator::validate(block, lastBlock, lastMainBlock, isNew, blockValidationPipeline);
        } catch (const ValidationException&) {
            // Keeps the exception object itself, so the caller later catches the original type and
            // message.
            refusal = std::current_exception();
        }
    });
    // Raised after the transaction has closed but still under the chain lock, which the guards
    // release as the exception leaves the function.
    if (refusal) std::rethrow_exception(refusal);
}

// ---- Lists

std::vector<BlockCheckFunction> MainBlockValidator::checkLightOnSync() const {
    // The common start of all four lists: a check added here reaches every one of them.
    return {checkSignature(), checkHash(), checkTimeStamp(), checkHeight(), checkPreviousHash()};
}

// The added check reads lastMainBlock's state root, so a pipeline from this list needs the right
// preceding main block and not only the right lastBlock.
std::vector<BlockCheckFunction> MainBlockValidator::checkLight() const {
    auto list = checkLightOnSync();
    list.push_back(checkStateMerkleHash());
    return list;
}

// Extends checkLightOnSync and not checkLight, so the state root is left out. It holds no
// re-execution check either, so validate takes only the read side of the chain lock, even for a
// new block.
std::vector<BlockCheckFunction> MainBlockValidator::checkFullOnSync() const {
    auto list = checkLightOnSync();
    list.push_back(checkTokenActivation());
    list.push_back(checkTransactionMerkleHash());
    list.push_back(checkReceiptMerkleHash());
    list.push_back(checkTransactionsHashes());
    list.push_back(checkTransactionsSignatures());
    return list;
}

// The re-execution stands last, behind the checks that can refuse a block without executing it.
// Having it in the list is also what makes validate take the write side for a new block.
std::vector<BlockCheckFunction> MainBlockValidator::checkFull() const {
    auto list = checkLight();
    list.push_back(checkTransactionMerkleHash());
    list.push_back(checkReceiptMerkleHash());
    list.push_back(checkBalances());
    list.push_back(checkRewardTransaction());
    list.push_back(checkPromoterTransactions());
    list.push_back(checkExitPromoterTransactions());
    list.push_back(checkTransferTransactions());
    list.push_back(checkSlashingTransactions());
    list.push_back(checkTokenActivation());
    list.push_back(checkTokenTransactions());
    list.push_back(checkReceiptsAndStates());
    return list;
}

// ---- Roots

bool MainBlockValidator::verifyMerkleRootHash(const std::string& root, const std::vector<std::string>& hashes) {
    // An empty list fails whatever root is declared, so a block without transactions or without
    // receipts does not pass those root checks. checkStateMerkleHash returns before it gets here
    // when there are no states.
    if (hashes.empty()) return false;
    return root == HashUtils::merkleRoot(hashes);
}

BlockCheckFunction MainBlockValidator::checkStateMerkleHash() const {
    return [](const Block& block, const Block&, const MainBlock& lastMainBlock, bool) {
        const MainBlock& main = asMain(block);
        const auto states = statesOf(main);
        // A block that changes no state has nothing to prove here, and its declared state root is
        // not compared with anything.
        if (states.empty()) return;
        std::vector<std::string> leaves;
        leaves.reserve(states.size() + 1);
        for (const auto& state : states) leaves.push_back(state->getHash());
        // Makes each state root depend on the one before it. Three states give four leaves, with
        // the earlier root as the fourth; placed anywhere else it would give another root.
        leaves.push_back(lastMainBlock.getStateMerkleHash());
        if (!verifyMerkleRootHash(main.getStateMerkleHash(), leaves)) {
            throw ValidationException(refusal("Invalid state merkle hash in block: height #", main));
        }
    };
}

BlockCheckFunction MainBlockValidator::checkTransactionMerkleHash() const {
    // The function holds the ledger itself and not this validator, so the ledger must outlive it.
    return [&ledger = ledger_](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        std::vector<std::string> leaves;
        // The leaves follow the ledger's in-block order, so any change to that order changes the
        // root expected of a block.
        for (const auto& tx : ledger.inBlockOrder(main, true)) leaves.push_back(tx->getHash());
        if (!verifyMerkleRootHash(main.getTransactionMerkleHash(), leaves)) {
            throw ValidationException(refusal("Invalid transaction merkle hash in block: height #", main));
        }
    };
}

BlockCheckFunction MainBlockValidator::checkReceiptMerkleHash() const {
    return [](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        std::vector<std::string> leaves;
        // The leaves stand in the order in which the block carries its receipts, so the same
        // receipts in another order do not match the root.
        for (const auto& receipt : receiptsOf(main)) leaves.push_back(receipt->getHash());
        if (!verifyMerkleRootHash(main.getReceiptMerkleHash(), leaves)) {
            throw ValidationException(refusal("Invalid receipt merkle hash in block: height #", main));
        }
    };
}

BlockCheckFunction MainBlockValidator::checkTransactionsHashes() const {
    // The hash rule is the same for every kind; any kind validator hands it out.
    return [hashRule = transferValidator_.checkHash(), &ledger = ledger_](const Block& block, const Block&,
                                                                          const MainBlock&, bool) {
        // The rule reports through its exception, so there is no result to test, and the first
        // transaction that breaks it ends the loop.
        for (const auto& tx : ledger.inBlockOrder(asMain(block), true)) hashRule(*tx);
    };
}

BlockCheckFunction MainBlockValidator::checkTransactionsSignatures() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        // Rewards are handled apart from the kinds below because only their signature is checked
        // here. The null check has to precede the loop that dereferences them.
        requireEntries(main.getRewardTxList());
        const CheckFunction signatureRule = TransactionValidator::checkSignature();
        for (const auto& reward : main.getRewardTxList()) signatureRule(*reward);
        // Generic over the list because the lists hold different transaction types. The signature
        // rule is one for all kinds, while the sender rule is asked of each kind's own validator,
        // so a list must be paired with the validator of its kind.
        auto run = [&signatureRule](const TransactionValidator& validator, const auto& list) {
            requireEntries(list);
            const CheckFunction senderRule = validator.checkSenderAddress();
            for (const auto& tx : list) {
                signatureRule(*tx);
                senderRule(*tx);
            }
        };
        run(promoterValidator_, main.getPromoterTxList());
        run(exitPromoterValidator_, main.getExitPromoterTxList());
        run(transferValidator_, main.getTransferTxList());
        run(slashingValidator_, main.getSlashingTxList());
        run(tokenValidator_, main.getTokenTxList());
    };
}

BlockCheckFunction MainBlockValidator::checkTokenActivation() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        // Blocks without token transactions pass at any height, and the configured height is not
        // even read.
        if (main.getTokenTxList().empty()) return;
        const int64_t activation = consensus_.getTokenActivationHeight();
        // The activation height itself is already active: with activation at 100, a token
        // transaction is refused in block 99 and accepted by this check in block 100.
        if (main.getHeight() >= activation) return;
        throw ValidationException("Token transactions not yet active (height #" + std::to_string(main.getHeight()) +
                                  " < " + std::to_string(activation) + ")");
    };
}

// ---- Transactions

std::shared_ptr<const PromoterState> MainBlockValidator::producerState(const std::string& publicKey) const {
    // The cast gives null both when nothing is stored under the key and when the state is of
    // another kind, so one test covers both.
    auto promoter = std::dynamic_pointer_cast<const PromoterState>(ledger_.stateByAddress(publicKey));
    // Another kind of state under the key is no promoter either.
    if (!promoter) throw NotFoundException(NotFoundException::stateMessage(publicKey));
    return promoter;
}

// The amount due is the smaller of schedule and treasury balance. With 50 scheduled and 30 left,
// exactly 30 is due, and a reward of 50 fails just as one of 29 does.
bool MainBlockValidator::verifyReward(const Decimal& reward, int64_t height) const {
    const Decimal balance = ledger_.walletBalance(consensus_.getGenesisAddress());
    const Decimal scheduled = consensus_.scheduledReward(height);
    // Binds to one of the two locals above without copying, so it must not be used beyond them.
    const Decimal& due = scheduled.compareTo(balance) <= 0 ? scheduled : balance;
    return reward.compareTo(due) == 0;
}

BlockCheckFunction MainBlockValidator::checkRewardTransaction() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool isNew) {
        const MainBlock& main = asMain(block);
        const auto& rewards = main.getRewardTxList();
        requireEntries(rewards);
        // The two count checks must come before front() below, which is undefined on an empty
        // list.
        if (rewards.empty()) throw ValidationException(refusal("Missing reward transaction in block: height #", main));
        if (rewards.size() > 1) {
            throw ValidationException(refusal("A block must carry exactly one reward transaction (found " +
                                                  std::to_string(rewards.size()) + "): height #",
                                              main));
        }
        const RewardTx& reward = *rewards.front();
        // Public keys are compared exactly, unlike the wallet address further down, where letter
        // case is ignored.
        if (reward.getPublicKey() != main.getPublicKey()) {
            throw ValidationException(
                refusal("Reward transaction is not signed by the block producer: height #", main));
        }
        const auto producer = producerState(main.getPublicKey());
        // The wallet comes from the producer's stored promoter state and not from the block, so a
        // block cannot name its own payee.
        if (!equalsIgnoreCase(reward.getRecipientAddress(), producer->getWalletAddress())) {
            throw ValidationException(refusal("Reward transaction does not pay the producer's wallet: height #", main));
        }
        // verifyReward reads the treasury balance as the ledger has it now, which need not be the
        // balance an older block was built on. The amount is therefore compared on new blocks
        // only.
        if (isNew && !verifyReward(reward.getReward(), main.getHeight())) {
            throw ValidationException(refusal("Invalid fee of reward transaction in block: height #", main));
        }
        if (!rewardValidator_.verify(reward,
                                     inBlockPipeline(TransactionKind::REWARD, main.getHeight(), main.getTimestamp()))) {
            throw ValidationException(refusal("Invalid reward transaction in block: height #", main));
        }
    };
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. inBlockPipeline needs the matching case.
const TransactionValidator& MainBlockValidator::validatorOf(TransactionKind kind) const {
    switch (kind) {
        case TransactionKind::REWARD:
            return rewardValidator_;
        case TransactionKind::PROMOTER:
            return promoterValidator_;
        case TransactionKind::EXIT_PROMOTER:
            return exitPromoterValidator_;
        case TransactionKind::TRANSFER:
            return transferValidator_;
        case TransactionKind::SLASHING:
            return slashingValidator_;
        case TransactionKind::TOKEN:
            return tokenValidator_;
    }
    // Reached only with a value outside the cases above. It is a programming error and not a
    // refusal, so validate does not hold it back.
    throw std::logic_error("Wrong type");
}

// Every kind but the reward ends with the same time rule, taken from the transfer validator and
// bound to this block's timestamp. The result therefore fits one block only and must be built anew
// for the next.
TransactionValidationPipeline MainBlockValidator::inBlockPipeline(TransactionKind kind, int64_t blockHeight,
                                                                  int64_t blockTimestamp) const {
    switch (kind) {
        case TransactionKind::REWARD:
            return rewardValidator_.check();
        case TransactionKind::PROMOTER:
            return extended(promoterValidator_.check(), {transferValidator_.checkTimestampInBlock(blockTimestamp)});
        case TransactionKind::EXIT_PROMOTER:
            return extended(exitPromoterValidator_.check(), {transferValidator_.checkTimestampInBlock(blockTimestamp)});
        case TransactionKind::TRANSFER:
            return extended(transferValidator_.check(), {TransferTransactionValidator::checkRecipientFormat(),
                                                         transferValidator_.checkTimestampInBlock(blockTimestamp)});
        case TransactionKind::SLASHING:
            // The one kind whose rules depend on the block's height; the other cases ignore that
            // argument.
            return extended(slashingValidator_.checkInBlock(blockHeight),
                            {transferValidator_.checkTimestampInBlock(blockTimestamp)});
        case TransactionKind::TOKEN:
            return extended(tokenValidator_.check(), {transferValidator_.checkTimestampInBlock(blockTimestamp)});
    }
    throw std::logic_error("Wrong type");
}

// Validator and rule list are both chosen by tx.kind(), so they always belong together. It calls
// validate and not verify, so the broken rule's own exception reaches the caller instead of a
// block-level refusal.
void MainBlockValidator::checkInBlock(const Transaction& tx, int64_t blockHeight, int64_t blockTimestamp) const {
    validatorOf(tx.kind()).validate(tx, inBlockPipeline(tx.kind(), blockHeight, blockTimestamp));
}

BlockCheckFunction MainBlockValidator::checkPromoterTransactions() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        static constexpr std::string_view prefix = "Invalid promoter transactions in block: height #";
        const auto& list = main.getPromoterTxList();
        requireEntries(list);
        std::unordered_set<std::string> keys;
        for (const auto& tx : list) keys.insert(tx->getPromoterKey());
        // Each promoter key may occur once per block. Keys A, B, A leave 2 entries in the set for
        // 3 transactions, and the block is refused. This needs the whole list, since the rules
        // below see one transaction at a time.
        if (keys.size() != list.size()) throw ValidationException(refusal(prefix, main));
        checkKind(promoterValidator_, inBlockPipeline(TransactionKind::PROMOTER, main.getHeight(), main.getTimestamp()),
                  list, prefix, main);
    };
}

BlockCheckFunction MainBlockValidator::checkExitPromoterTransactions() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        // The rule list is built once and serves every transaction of the block, as they all share
        // its height and timestamp.
        checkKind(exitPromoterValidator_,
                  inBlockPipeline(TransactionKind::EXIT_PROMOTER, main.getHeight(), main.getTimestamp()),
                  main.getExitPromoterTxList(), "Invalid exit-promoter transactions in block: height #", main);
    };
}

BlockCheckFunction MainBlockValidator::checkTransferTransactions() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        // Each transfer is judged on its own here; whether a sender's transactions together exceed
        // its balance is left to checkBalances.
        checkKind(transferValidator_, inBlockPipeline(TransactionKind::TRANSFER, main.getHeight(), main.getTimestamp()),
                  main.getTransferTxList(), "Invalid transfer transactions in block: height #", main);
    };
}

BlockCheckFunction MainBlockValidator::checkSlashingTransactions() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        const auto& list = main.getSlashingTxList();
        requireEntries(list);
        // Exactly MAX_SLASHING_PER_BLOCK passes: 8 are accepted and 9 refused. It comes first, so
        // an oversized list costs neither the duplicate search nor the rules of each transaction.
        if (list.size() > static_cast<std::size_t>(MAX_SLASHING_PER_BLOCK)) {
            throw ValidationException("Too many slashing transactions in block: height #" +
                                      std::to_string(main.getHeight()) + " (" + std::to_string(list.size()) + " > " +
                                      std::to_string(MAX_SLASHING_PER_BLOCK) + ")");
        }
        std::unordered_set<std::string> offenses;
        for (const auto& tx : list) {
            // An offense is identified by offender, slot and stage together. The colons keep the
            // numbers apart: without them slot 1 with stage 23 and slot 12 with stage 3 would both
            // end in "123".
            offenses.insert(tx->getOffenderPublicKey() + ":" + std::to_string(tx->getSlot()) + ":" +
                            std::to_string(tx->getStageId()));
        }
        // Two transactions on the same offense could each pass their own rules, so the repetition
        // has to be caught across the list.
        if (offenses.size() != list.size()) {
            throw ValidationException(refusal("Duplicate slashing offense in block: height #", main));
        }
        checkKind(slashingValidator_, inBlockPipeline(TransactionKind::SLASHING, main.getHeight(), main.getTimestamp()),
                  list, "Invalid slashing transactions in block: height #", main);
    };
}

BlockCheckFunction MainBlockValidator::checkTokenTransactions() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool) {
        const MainBlock& main = asMain(block);
        // The activation height is not tested here; that is checkTokenActivation's part, which
        // checkFull places just before this check.
        checkKind(tokenValidator_, inBlockPipeline(TransactionKind::TOKEN, main.getHeight(), main.getTimestamp()),
                  main.getTokenTxList(), "Invalid token transactions in block: height #", main);
    };
}

// ---- Balances, receipts and states

BlockCheckFunction MainBlockValidator::checkBalances() const {
    return [this](const Block& block, const Block&, const MainBlock&, bool isNew) {
        // The comparison below uses committed balances, which have already moved on for a block
        // that is not new.
        if (!isNew) return;
        const MainBlock& main = asMain(block);
        std::vector<std::pair<std::string, Decimal>> totals;  // senders in order of first appearance
        std::unordered_map<std::string, std::size_t> index;
        for (const auto& tx : ledger_.inBlockOrder(main, false)) {
            // The position offered is the one the next new sender would get, and emplace keeps the
            // old one for a known sender. For senders A, B, A the index holds A at 0 and B at 1,
            // and the third transaction adds to totals[0].
            auto [it, fresh] = index.emplace(tx->getSenderAddress(), totals.size());
            if (fresh) totals.emplace_back(tx->getSenderAddress(), Decimal());
            // Taken only after the possible emplace_back above, which may move the entries and
            // would leave an earlier reference dangling.
            auto& total = totals[it->second].second;
            total = total + ledger_.costOf(*tx);
        }
        for (const auto& [sender, total] : totals) {
            // Compares the sum and not single costs: 60 and 50 from one sender with a balance of
            // 100 are refused, although each fits alone. A total equal to the balance passes. What
            // a sender receives within the same block does not count towards it.
            if (total.compareTo(ledger_.walletBalance(sender)) > 0) {
                throw ValidationException(refusal("Invalid balances in block: height #", main));
            }
        }
    };
}

// Returned as the named type and not inside a lambda, because reExecutes recognises it by that
// type. Wrapped, it would go unnoticed, validate would take only the read side, and the write
// guard in receiptsAndStates would fail on a new block.
BlockCheckFunction MainBlockValidator::checkReceiptsAndStates() const { return ReExecution{this}; }

void MainBlockValidator::ReExecution::operator()(const Block& block, const Block&, const MainBlock&, bool isNew) const {
    validator->receiptsAndStates(block, isNew);
}

bool MainBlockValidator::reExecutes(const BlockValidationPipeline& pipeline) {
    for (const auto& check : pipeline.getChecks()) {
        // target gives a non-null pointer only if the stored callable has exactly this type, so
        // the check is found without being run.
        if (check.target<ReExecution>() != nullptr) return true;
    }
    return false;
}

// Works in two stages. First the carried states and receipts are tested against their own hashes,
// which needs no execution and applies to any block; then, for a new block only, the block is
// executed and its results are compared with the carried ones.
void MainBlockValidator::receiptsAndStates(const Block& block, bool isNew) const {
    {
        const MainBlock& main = asMain(block);
        const auto states = statesOf(main);
        const auto& receipts = receiptsOf(main);
        for (const auto& state : states) {
            if (!ledger_.holdsHash(*state)) {
                throw ValidationException(refusal("Invalid block states in block: height #", main));
            }
        }
        for (const auto& receipt : receipts) {
            if (!ledger_.holdsHash(*receipt)) {
                throw ValidationException(refusal("Invalid block receipts in block: height #", main));
            }
        }
        // Execution must start from the state the block was built on, so a block that is not new
        // stops here.
        if (!isNew) return;

        // The working set is ours alone while the write side is held (validate took it before its transaction).
        WriteGuard guard(chainLock_);
        const std::string wallet = producerState(main.getPublicKey())->getWalletAddress();
        // Yields the receipts and the changed states the block should carry; everything after this
        // line only compares.
        const auto [computed, changed] = ledger_.execute(main, wallet);
        // The count is needed beside the search below, which only shows that each computed receipt
        // is carried. With 3 carried and 2 computed, both could be found and the extra one would
        // go unnoticed.
        if (receipts.size() != computed.size()) {
            throw ValidationException(refusal("Invalid count block receipts in block: height #", main));
        }
        if (states.size() != changed.size()) {
            throw ValidationException(refusal("Invalid count block states in block: height #", main));
        }
        std::unordered_set<std::string> carriedReceipts;
        for (const auto& receipt : receipts) carriedReceipts.insert(receipt->getHash());
        for (const auto& receipt : computed) {
            // Receipts are matched by hash through a set, so their order does not matter here. A
            // null among the computed ones refuses the block rather than being dereferenced.
            if (!receipt || !carriedReceipts.contains(receipt->getHash())) {
                throw ValidationException(refusal("Invalid block receipts in block: height #", main));
            }
        }
        std::unordered_set<std::string> carriedStates;
        for (const auto& state : states) carriedStates.insert(state->getHash());
        for (const auto& state : changed) {
            // The same comparison for states: equal hashes stand for equal content, since the
            // carried states were tested against their hashes at the top.
            if (!state || !carriedStates.contains(state->getHash())) {
                throw ValidationException(refusal("Invalid block states in block: height #", main));
            }
        }
    }
}

}  // namespace velmora
