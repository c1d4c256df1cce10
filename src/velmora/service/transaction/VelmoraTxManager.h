#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/entity/Receipt.h"
#include "velmora/entity/transaction/Transaction.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class Clock;

class VelmoraLock;

class Database;
class ExitPromoterTx;
class ExitPromoterTxService;
class MainBlock;
class PromoterTx;
class PromoterTxService;
class RewardTx;
class RewardTxService;
class SlashingTx;
class SlashingTxService;
class StateManager;
class StatePool;
class TokenTx;
class TokenTxService;
class TransactionRepo;
class TransactionThroughput;
class TransferTx;
class TransferTxService;
class UExitPromoterTxService;
class UPromoterTxService;
class USlashingTxService;
class UTokenTxService;
class UTransactionRepo;
class UTransferTxService;
class UTxService;

// The one facade through which the node reaches transactions, pending or confirmed: admission into the
// pending pools, nonce and pending cost of an address, the reward of a new block, the execution of a block's
// transactions, their store at commit, the removals from the pending pool and every query. Keeps no state of
// its own but the queue of admissions waiting for the chain lock; any number of threads may call it.
//
// Lock order everywhere: the chain lock first, then the database transaction (util/LockOrder.h). A caller inside
// a transaction of its own calls add only while holding the chain lock, and on SQLite (one writer) only inside a
// read-only one (add begins its own).
class VelmoraTxManager {
public:
    using TxPtr = std::shared_ptr<Transaction>;
    using UPtr = std::shared_ptr<UnconfirmedTransaction>;
    using ReceiptPtr = std::shared_ptr<Receipt>;
    using Blocks = std::vector<std::shared_ptr<const MainBlock>>;

    // A block transaction broke a rule of its apply step. The message is the rule's; the rule's exception is
    // the cause.
    class TransactionApplyException : public std::runtime_error {
    public:
        TransactionApplyException(TxPtr tx, const ValidationException& cause)
            : std::runtime_error(cause.what()), tx_(std::move(tx)), cause_(cause) {}
        const TxPtr& getTx() const noexcept { return tx_; }
        const ValidationException& getCause() const noexcept { return cause_; }

    private:
        TxPtr tx_;
        ValidationException cause_;
    };

    struct Pools {
        UPromoterTxService& promoter;
        UExitPromoterTxService& exitPromoter;
        UTransferTxService& transfer;
        USlashingTxService& slashing;
        UTokenTxService& token;
    };
    struct Services {
        PromoterTxService& promoter;
        ExitPromoterTxService& exitPromoter;
        TransferTxService& transfer;
        RewardTxService& reward;
        SlashingTxService& slashing;
        TokenTxService& token;
    };

    VelmoraTxManager(const TransactionRepo& transactionRepo, const UTransactionRepo& uTransactionRepo,
                     const TransactionThroughput& transactionThroughput, Pools pools, Services services,
                     StatePool& statePool, StateManager& stateManager, VelmoraLock& chainLock, const Clock& clock);
    VelmoraTxManager(const VelmoraTxManager&) = delete;
    VelmoraTxManager& operator=(const VelmoraTxManager&) = delete;

    // ---- Admission, nonce and cost
    // Under the chain write lock, in a fresh read-write transaction (none of the caller's takes part), committed
    // before it returns. The admitted record goes to the peers when the admitting thread lets go of the chain
    // lock: before add returns on that thread, a moment after on a caller it admitted for. Admissions of several
    // threads queue: the first to find no one admitting takes the lock once for all that queued behind it (one
    // after another, in queue order), so that a flood does not hand the lock from thread to thread per admission.
    // Those queued together share one transaction and its commit, each in a savepoint of its own (the size limit
    // and eviction see the admissions before in it); on PostgreSQL only as long as their kind's pool cannot fill
    // up among them and while their senders and hashes differ, their pool reads going in one round trip and their
    // writes with the commit. A caller already holding the chain lock admits on its own. std::logic_error when the
    // caller is inside a transaction without holding the chain lock, or inside a read-write one on SQLite.
    // First uTx takes its wire form (WireForm::normalise), whose refusal comes before any other: the checks
    // judge, and the pool keeps, what the peers will receive.
    // CoreException "A pending transaction with nonce <n> exists; a replacement must pay a higher fee than
    // <fee>" and everything the pool refuses with (UTxService::add). On any error nothing of it stays.
    UPtr add(const UPtr& uTx);
    // The door for transactions gossiped by peers: add, with every refusal and error caught and logged (a
    // SynchronizationException quietly). Returns the pooled record, or null when it was not admitted.
    UPtr addFromPeer(const UPtr& uTx) noexcept;
    // Admissions queued behind the thread that takes or holds the chain lock for the queue, not yet taken up.
    std::size_t queuedAdmissions() const;
    int64_t expectedNonce(const std::string& senderAddress) const;
    Decimal unconfirmedBalanceBySenderAddress(const std::string& senderAddress) const;
    // What the transaction takes from its sender (TransactionCost).
    static Decimal costOf(const UnconfirmedTransaction& uTx);

    // ---- Blocks
    std::shared_ptr<RewardTx> createRewardTx(int64_t timestamp, int64_t height) const;
    // The same, paid to the wallet of the node key's promoter state that the caller has read.
    std::shared_ptr<RewardTx> createRewardTx(int64_t timestamp, int64_t height,
                                             const std::string& promoterWallet) const;
    // Stores the confirmed transaction (its block stored already) in place of its pending twin; the stored
    // record when the hash is stored already.
    TxPtr commit(const TxPtr& tx, const Receipt* receipt = nullptr);
    // commit for each transaction of a block in list order, in a few statements per table, except that the
    // pending twins stay: the pruning that follows a block's commit takes them with the rest below each
    // sender's committed nonce.
    void commitAll(const std::vector<TxPtr>& txs);
    // Clears the working set, runs the transactions (reward first, then by ascending nonce, a stable order)
    // and returns their receipts in that order. TransactionApplyException when an apply step breaks a rule;
    // other errors pass unchanged. Takes no lock: the caller holds the chain write lock until it has read the
    // working set.
    std::vector<ReceiptPtr> processTransactions(const std::vector<TxPtr>& transactions,
                                                const std::string& promoterWallet, int64_t height);

    // ---- Removals from the pending pool
    // Drops every pending transaction older than ttl (now - timestamp > ttl) with every later nonce of its
    // sender; the number dropped. Chain write lock.
    int32_t evictExpired(int64_t ttlMs, int64_t nowMs);
    int32_t evictExpired(int64_t ttlMs);
    // After a block commit, inside its transaction and under its write lock: drops the senders' pending
    // transactions whose nonce is below the committed one.
    void pruneStaleUnconfirmed(const std::vector<std::string>& senders);
    // The same with each sender's committed nonce given (as the block's committed states carry it).
    void pruneStaleUnconfirmed(const std::vector<std::pair<std::string, int64_t>>& senderNonces);
    // Drops the pending transaction with the hash, if any. The caller holds the write lock.
    void dropUnconfirmed(const std::string& hash);
    // Empties the pending pool. Chain write lock.
    void deleteUnTx();
    // Deletes the confirmed transactions of the blocks at these heights. Chain write lock.
    void deleteBlockTransactions(const std::vector<int64_t>& blockHeights);

    // ---- Counts
    int64_t count() const;
    int64_t countByBlock(const MainBlock& block) const;
    int64_t mempoolSize() const;
    Decimal producingPerSecond() const;

    // ---- Confirmed queries. By hash: NotFoundException "Transaction with hash <h> not found".
    std::shared_ptr<TransferTx> transferTxByHash(const std::string& hash) const;
    std::shared_ptr<PromoterTx> promoterTxByHash(const std::string& hash) const;
    std::shared_ptr<ExitPromoterTx> exitPromoterTxByHash(const std::string& hash) const;
    std::shared_ptr<RewardTx> rewardTxByHash(const std::string& hash) const;
    std::shared_ptr<SlashingTx> slashingTxByHash(const std::string& hash) const;
    std::shared_ptr<TokenTx> tokenTxByHash(const std::string& hash) const;

    std::vector<std::shared_ptr<TransferTx>> transferTxByBlock(const MainBlock& block) const;
    std::vector<std::shared_ptr<PromoterTx>> promoterTxByBlock(const MainBlock& block) const;
    std::vector<std::shared_ptr<ExitPromoterTx>> exitPromoterTxByBlock(const MainBlock& block) const;
    std::vector<std::shared_ptr<SlashingTx>> slashingTxByBlock(const MainBlock& block) const;
    std::shared_ptr<RewardTx> rewardTxByBlock(const MainBlock& block) const;  // null without one

    std::vector<std::shared_ptr<TransferTx>> transferTxByBlocks(const Blocks& blocks) const;
    std::vector<std::shared_ptr<PromoterTx>> promoterTxByBlocks(const Blocks& blocks) const;
    std::vector<std::shared_ptr<ExitPromoterTx>> exitPromoterTxByBlocks(const Blocks& blocks) const;
    std::vector<std::shared_ptr<RewardTx>> rewardTxByBlocks(const Blocks& blocks) const;
    std::vector<std::shared_ptr<SlashingTx>> slashingTxByBlocks(const Blocks& blocks) const;
    std::vector<std::shared_ptr<TokenTx>> tokenTxByBlocks(const Blocks& blocks) const;

    Page<TxPtr> rewardTx(const AppPageRequest& pageRequest) const;
    std::vector<TxPtr> rewardTxByRecipientAddress(const std::string& address) const;
    Page<TxPtr> findRewardTxByRecipientAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    Page<TxPtr> findTransferTx(const AppPageRequest& pageRequest) const;
    Page<TxPtr> findPromoterTx(const AppPageRequest& pageRequest) const;
    Page<TxPtr> findExitPromoterTx(const AppPageRequest& pageRequest) const;
    Page<TxPtr> findTokenTx(const AppPageRequest& pageRequest) const;
    Page<TxPtr> findBySenderAddressOrRecipientAddress(const std::string& address,
                                                      const AppPageRequest& pageRequest) const;
    Page<TxPtr> findPromoterTxByAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    Page<TxPtr> findExitPromoterTxByAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    Page<TxPtr> findPromoterTxByNode(const std::string& promoterKey, const AppPageRequest& pageRequest) const;
    Page<TxPtr> findPromoterTxByAddressAndNode(const std::string& address, const std::string& promoterKey,
                                               const AppPageRequest& pageRequest) const;
    Page<TxPtr> findTokenTxByTokenId(const std::string& tokenId, const AppPageRequest& pageRequest) const;

    // ---- Pending queries
    Page<UPtr> findUnTransferTx(const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnconfirmedPromoterTx(const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnExitPromoterTx(const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnTokenTx(const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnTransferTxByAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnPromoterTxByAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnExitPromoterTxByAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnPromoterTxByNode(const std::string& promoterKey, const AppPageRequest& pageRequest) const;
    Page<UPtr> findUnPromoterTxByAddressAndNodeKey(const std::string& address, const std::string& promoterKey,
                                                   const AppPageRequest& pageRequest) const;
    // One page of a pool by fee, highest first (block building).
    std::vector<UPtr> unTransferTx(const AppPageRequest& pageRequest) const;
    std::vector<UPtr> unPromoterTx(const AppPageRequest& pageRequest) const;
    std::vector<UPtr> unExitPromoterTx(const AppPageRequest& pageRequest) const;
    std::vector<UPtr> unSlashingTx(const AppPageRequest& pageRequest) const;
    std::vector<UPtr> unTokenTx(const AppPageRequest& pageRequest) const;

private:
    struct Admission;
    // Admits under the chain write lock, held by the caller; the outcome goes into `a`. ownLock: the caller
    // took the lock for the admission (nothing of an enclosing holder's is under way on this thread).
    void admit(Admission& a, bool ownLock) noexcept;
    // The admission's decision and writes, in the current read-write transaction; `read`: the sender's pool read
    // already (UTransactionRepo::senderPool), or null.
    UPtr decide(Admission& a, bool ownLock, UTransactionRepo::SenderPool* read = nullptr);
    // Where the group of queued admissions that share a transaction with batch[from] ends: on SQLite the batch's
    // end; on PostgreSQL the next one joins while its sender and hash are not those of one before it.
    std::size_t groupEnd(const std::deque<Admission*>& batch, std::size_t from) const noexcept;
    // Admits batch[from, to) in one transaction, each in a savepoint, and returns where it stopped: on PostgreSQL
    // before a member whose sender lost a record to an eviction of one before it (its pool, read ahead, is out of
    // date). A failed commit fails those admitted on SQLite; on PostgreSQL, where it may stem from any member's
    // statement, each is admitted again on its own.
    std::size_t admitGroup(const std::deque<Admission*>& batch, std::size_t from, std::size_t to) noexcept;
    // Queues `own` and returns once it is decided, having admitted the queue itself when no one else was.
    void admitQueued(Admission& own);
    // Works out a's intake checks unless done already (checkAhead throws nothing).
    static void ensureIntake(Admission& a) noexcept;
    UTxService& poolOf(const UnconfirmedTransaction& uTx) const;
    ReceiptPtr processTransaction(const TxPtr& tx, const std::string& promoterWallet, int64_t height);
    // Reads ahead the committed accounts and promoters the execution of these transactions looks up.
    void readAheadFor(const std::vector<TxPtr>& transactions, const std::string& promoterWallet);
    Database& database() const;

    const TransactionRepo& transactionRepo_;
    const UTransactionRepo& uTransactionRepo_;
    const TransactionThroughput& transactionThroughput_;
    Pools pools_;
    Services services_;
    StatePool& statePool_;
    StateManager& stateManager_;
    VelmoraLock& chainLock_;
    const Clock& clock_;

    mutable Mutex queueMutex_;
    std::deque<Admission*> queue_ GUARDED_BY(queueMutex_);  // waiting for the thread that admits
    bool admitting_ GUARDED_BY(queueMutex_) = false;        // a thread holds or is taking the chain lock for the queue
};

}  // namespace velmora
