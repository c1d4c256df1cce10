#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/util/Decimal.h"
#include "velmora/validation/transaction/TransactionValidator.h"

namespace velmora {

class Transaction;
class VelmoraLock;

class ExitPromoterTransactionValidator;
class NetworkApiService;
class NodeSyncAspect;
class PromoterTransactionValidator;
class SlashingTransactionValidator;
class TokenTxValidator;
class TransactionRepo;
class TransferTransactionValidator;

// The intake check lists of the five pending kinds.
struct UTxValidators {
    const TransferTransactionValidator& transfer;
    const PromoterTransactionValidator& promoter;
    const ExitPromoterTransactionValidator& exitPromoter;
    const SlashingTransactionValidator& slashing;
    const TokenTxValidator& token;
};

// One pending pool (the stored pending records of one kind) with its admission rules. Keeps nothing in memory
// itself; the size limit and eviction read the family repository's pool index. Admission runs under the chain
// write lock inside the caller's read-write transaction (the manager's own), and is refused by the
// synchronisation guard while the node is not synchronised; an admitted record is broadcast to the peers once
// that transaction has committed.
class UTxService {
public:
    using UPtr = std::shared_ptr<UnconfirmedTransaction>;

    static constexpr int64_t MAX_PENDING_PER_SENDER = 64;
    static constexpr int64_t MAX_MEMPOOL_PER_TYPE = 10000;

    UTxService(const UTransactionRepo& uTransactionRepo, const TransactionRepo& transactionRepo,
               UTxValidators validators, NetworkApiService& networkApiService, const NodeSyncAspect& syncGuard,
               VelmoraLock& chainLock);
    virtual ~UTxService() = default;
    UTxService(const UTxService&) = delete;
    UTxService& operator=(const UTxService&) = delete;

    // The pool's own pending repository.
    virtual const UTransactionRepo& getURepository() const = 0;

    // What the intake checks that read neither the ledger nor the pool (decoding, hash, scale, signature, format
    // and fixed-value rules) decide of a transaction, reached ahead of the chain lock so that admissions run them
    // in parallel: the confirmed twin they judged and their first refusal, raised only at their place in the
    // intake list. Needs no lock; deterministic, so deciding early changes no outcome.
    struct Intake {
        std::shared_ptr<const Transaction> record;
        std::exception_ptr refusal;
    };
    Intake checkAhead(const UnconfirmedTransaction& uTx) const noexcept;

    // Admits uTx (stored in place, its id set) and returns it, or returns the record already pooled under its
    // hash. unconfirmedBalance: what the sender's other pending transactions spend; expectedNonce: the nonce
    // uTx must carry; replaced: the pending transaction of the same sender and nonce it takes the place of;
    // senderPending: how many transactions the sender has pending, when the caller has counted them already;
    // early: checkAhead(*uTx), when the caller ran it before the chain lock (otherwise it runs here);
    // standing: where uTx's hash stands for this pool's kind, when the caller has read it in this transaction.
    // SynchronizationException, CoreException ("Transaction already handled", "Too many pending transactions
    // from <address> (max 64)", "Mempool is full") or the first intake rule's ValidationException.
    // Eviction: among the other senders' pending transactions of the kind, per sender only its highest nonce
    // counts; the cheapest of those goes when it pays strictly less than uTx, ties to the sender pooled first.
    UPtr add(const UPtr& uTx, const Decimal& unconfirmedBalance, int64_t expectedNonce, const UPtr& replaced = nullptr,
             std::optional<int64_t> senderPending = std::nullopt, const Intake* early = nullptr,
             const UTransactionRepo::HashStanding* standing = nullptr);

    // The record pooled under the hash of uTx when the intake checks passed its texts here before, as a
    // transaction that every peer passes on comes again: what add answers for it, read without queueing for
    // the write lock; null when it is not pooled (or not seen before), and add decides. SynchronizationException
    // as add.
    UPtr pooledAgain(const UnconfirmedTransaction& uTx) const;

    // Every pending transaction of the pool (read side of the chain lock).
    std::vector<UPtr> all() const;
    // One page by fee, highest first (read side).
    std::vector<UPtr> all(const AppPageRequest& pageRequest) const;
    // One page in the request's order (no lock).
    Page<UPtr> find(const AppPageRequest& pageRequest) const;
    Page<UPtr> findBySenderAddress(const std::string& address, const AppPageRequest& pageRequest) const;
    std::vector<UPtr> findBySenderAddress(const std::string& address) const;

protected:
    const UTransactionRepo& uTransactionRepo_;
    const TransactionRepo& transactionRepo_;

private:
    void checkNew(const UnconfirmedTransaction& uTx, const Decimal& unconfirmedBalance, int64_t expectedNonce,
                  const Intake* early) const;

    UTxValidators validators_;
    NetworkApiService& networkApiService_;
    const NodeSyncAspect& syncGuard_;

protected:
    VelmoraLock& chainLock_;
};

}  // namespace velmora
