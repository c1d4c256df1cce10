#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/entity/state/State.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"
#include "velmora/repo/BaseRepo.h"
#include "velmora/repo/TransactionMapper.h"
#include "velmora/repo/UPoolIndex.h"
#include "velmora/util/Mutex.h"

namespace velmora {

// Pending transactions of every kind (the family repository) or of one kind. "Nothing" is a null pointer.
// A family instance keeps a UPoolIndex of the pool that follows the writes made through it, and through the kind
// instances made from it, once they commit; the node writes the pending tables through those instances only, so
// that the index sees every change. A kind instance made from a database alone keeps an index of its own.
class UTransactionRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<UnconfirmedTransaction>;

    // Where a hash stands: stored as confirmed, and the id of the pending record of this repository's kinds.
    struct HashStanding {
        bool confirmed = false;
        std::optional<int64_t> pendingId;
    };
    // What identifies a pooled record, without the record.
    struct Key {
        int64_t id = 0;
        std::string hash;
        std::string senderAddress;
        int64_t nonce = 0;
        TransactionKind kind = TransactionKind::TRANSFER;
    };

    explicit UTransactionRepo(Database& db);
    UTransactionRepo(const UTransactionRepo&) = delete;
    UTransactionRepo& operator=(const UTransactionRepo&) = delete;

    Ptr findOneByHash(const std::string& hash) const;
    std::vector<Ptr> findAllBySenderAddress(const std::string& senderAddress) const;
    // Many at once, one statement per 500 values; in no particular order.
    std::vector<Ptr> findAllByHashIn(const std::vector<std::string>& hashes) const;
    std::vector<Ptr> findAllBySenderAddressIn(const std::vector<std::string>& senderAddresses) const;
    // What admission reads of a sender's pooled records: id, hash, nonce, kind, fee and the coin amount of the
    // kinds that carry one (zero otherwise), without building the records; the rows of findAllBySenderAddress.
    struct Spending {
        int64_t id = 0;
        std::string hash;
        int64_t nonce = 0;
        TransactionKind kind = TransactionKind::TRANSFER;
        Decimal fee;
        Decimal amount;
    };
    std::vector<Spending> spendingBySenderAddress(const std::string& senderAddress) const;
    // What admission reads before its checks, as one statement instead of one per question: of the sender's
    // pool, how many records there are, the sums of their fees and of their Spending amounts, and the hash of
    // the record at `nonce` under another hash than `hash` (the lowest id first); where `hash` stands for
    // `kind` (standingOfHash of that kind's repository); and the committed account row stored under
    // `accountKey`. The pool's figures are those of spendingBySenderAddress's rows, which it reads instead when
    // the sums exceed SQLite's integers; a record without its kind row raises the same.
    struct SenderPool {
        int64_t count = 0;
        Decimal fees;
        Decimal amounts;
        std::optional<std::string> twinHash;
        HashStanding standing;
        // The stored row, null when there is none; nullopt when this read did not answer (more than one row,
        // or the fallback read): ask the store.
        std::optional<std::shared_ptr<State>> account;
    };
    SenderPool senderPool(const std::string& senderAddress, int64_t nonce, const std::string& hash,
                          TransactionKind kind, const std::string& accountKey) const;
    struct SenderPoolAsk {
        std::string senderAddress;
        int64_t nonce = 0;
        std::string hash;
        TransactionKind kind = TransactionKind::TRANSFER;
        std::string accountKey;
    };
    // senderPool for each ask, in order; on PostgreSQL in a transaction that defers its statements
    // (Database::deferStatements), all in one round trip, the asks of one kind in one statement. `meanwhile`
    // (which must not use the database) runs while the server reads where the reads wait to be sent, and
    // simply runs otherwise.
    std::vector<SenderPool> senderPools(const std::vector<SenderPoolAsk>& asks,
                                        const std::function<void()>& meanwhile = {}) const;
    // The same rows as findAllByHashIn, as keys only: far cheaper than the records.
    std::vector<Key> keysByHashIn(const std::vector<std::string>& hashes) const;
    // Keys of the pooled records of each sender whose nonce is below the one given for it; no other row is read.
    std::vector<Key> keysBelowNonce(const std::vector<std::pair<std::string, int64_t>>& senderNonces) const;
    // The same records (id and kind), from the index: none when it is not loaded or when a write to the pool is
    // still open (not yet committed or rolled back, here or on another thread), since the index then lags the
    // table.
    std::optional<std::vector<std::pair<int64_t, TransactionKind>>> indexedBelowNonce(
        const std::vector<std::pair<std::string, int64_t>>& senderNonces) const;
    // Deletes those records: found in the index when it can answer, else in the table.
    void deleteBelowNonce(const std::vector<std::pair<std::string, int64_t>>& senderNonces) const;
    Page<Ptr> findBySenderAddress(const std::string& senderAddress, const AppPageRequest& page) const;
    // One page by fee, highest first, then the request's own order; no total. A one-kind page ordered by id
    // takes its ids from the index while that is in step with the table: it then answers for the pool as last
    // committed, as a transaction begun under the chain lock sees it (block building holds it).
    std::vector<Ptr> findAllByOrderByFeeDesc(const AppPageRequest& page) const;
    std::vector<Ptr> findAll() const;
    Page<Ptr> findAll(const AppPageRequest& page) const;
    int64_t count() const;
    UnconfirmedTransaction& save(UnconfirmedTransaction& tx) const;
    // deleteKeys(deleteFirst), then save(tx); on PostgreSQL one statement.
    UnconfirmedTransaction& save(UnconfirmedTransaction& tx, const std::vector<Key>& deleteFirst) const;
    void saveAll(const std::vector<Ptr>& txs) const;
    void remove(const UnconfirmedTransaction& tx) const;  // "delete"
    void deleteAll() const;
    void deleteAll(const std::vector<Ptr>& txs) const;
    void deleteIds(const std::vector<int64_t>& ids) const;
    // deleteIds for rows whose kind is known: only the kind table of each is touched.
    void deleteKeys(const std::vector<Key>& keys) const;

    // One query for both lookups of an admission.
    HashStanding standingOfHash(const std::string& hash) const;
    // From the index (loaded from the table on first use): the pending transactions of the kind, and the id to
    // evict for a newcomer (UPoolIndex::evictionCandidate), none when nothing of another sender is cheaper. Both
    // answer for the pool as the calling thread's transaction sees it: the committed pool with the changes this
    // transaction made through the family so far (those of a savepoint undone are gone; on PostgreSQL a row
    // written by a statement that waits counts at once, and is sent when it would be evicted).
    int64_t countOfKind(TransactionKind kind) const;
    std::optional<int64_t> evictionCandidate(TransactionKind kind, const std::string& sender, const Decimal& fee) const;
    // Whether the calling thread's transaction erased, through the family, a record of `sender` (or one whose
    // sender the index cannot tell).
    bool erasedOwnOf(const std::string& sender) const;

protected:
    UTransactionRepo(Database& db, TransactionKind kind);
    // A kind instance that shares the family's index.
    UTransactionRepo(const UTransactionRepo& family, TransactionKind kind);
    Page<Ptr> page(const TransactionMapper::Where& where, const AppPageRequest& request) const;
    std::vector<Ptr> list(const TransactionMapper::Where& where) const;

    TransactionMapper mapper_;

private:
    // The standing of `hash` for the kinds of `from` (a from clause over the base table aliased t).
    HashStanding standingOf(soci::session& s, const std::string& hash, const std::string& from) const;
    struct SenderPoolReading;
    // The fixed text of the sender's aggregate select: its select list up to the twin, and its from clause up to
    // the sender.
    struct SenderPoolText {
        std::string head;
        std::string from;
    };
    static SenderPoolText senderPoolText(const TransactionMapper& mapper, Dialect dialect);
    std::string standingFromOf(TransactionKind kind) const;
    // How a sender-pool statement writes an ask's values: bound, or as columns of a list of asks.
    struct SenderPoolTerms {
        std::function<void(Query&)> sender, nonce, hash, account;
    };
    // The select of the sender's aggregate row, with the hash's standing of `kind`, as `terms` write the values.
    void appendPoolAggregate(Query& q, const SenderPoolTerms& terms, TransactionKind kind) const;
    Query senderPoolQuery(const SenderPoolAsk& ask) const;
    Query senderPoolsQuery(const std::vector<const SenderPoolAsk*>& asks) const;
    // The sender's figures from spendingBySenderAddress's rows.
    SenderPool senderPoolFromRows(SenderPool out, const SenderPoolAsk& ask) const;
    SenderPool senderPoolRead(SenderPoolReading reading, const SenderPoolAsk& ask) const;
    // The records of these ids in this order; none when one of them is missing.
    std::optional<std::vector<Ptr>> byIdsInOrder(const std::vector<int64_t>& ids) const;
    // Keys of the rows the clause (appended to the from clause) keeps.
    std::vector<Key> keysWhere(const std::function<void(Query&)>& clause) const;

    // A change made in a transaction not ended yet, alive as long as the after-commit hook that hands it to the
    // index: the hook goes when the transaction ends, or with a savepoint undone.
    struct PendingChange {
        const void* transaction = nullptr;  // Database::currentTransaction() of its writer
        std::weak_ptr<const std::vector<UPoolIndex::Entry>> inserted;
        std::weak_ptr<const std::vector<int64_t>> erased;
        bool opaque = false;  // the index cannot add it up (a fee the table stores otherwise)
    };
    // The index, the count of writes to the pool whose transaction has not ended yet, and their changes.
    struct Shared {
        UPoolIndex index;
        std::atomic<int64_t> openWrites{0};
        Mutex pendingMutex;
        std::vector<PendingChange> pending GUARDED_BY(pendingMutex);
        std::size_t sweepAt GUARDED_BY(pendingMutex) =
            64;  // the size at which the ended changes are swept from `pending`
    };
    // The calling thread's transaction's changes still alive, held for a query of the index.
    struct OwnChanges {
        std::vector<std::shared_ptr<const void>> held;
        std::vector<UPoolIndex::Change> changes;
        bool opaque = false;
    };

    void loadIndex() const;
    std::vector<UPoolIndex::Entry> indexEntries() const;
    void recordPending(PendingChange change) const;
    OwnChanges ownChanges() const;
    // The index's answer with this transaction's changes, loading it first when needed; for changes it cannot
    // add up, the answer of an index loaded from the table as this transaction sees it.
    template <class Ask>
    auto askIndex(const Ask& ask) const;
    // Counts a write as open until the current transaction ends; called before the write's statements.
    void openWrite() const;
    void deleteKinded(const std::vector<std::pair<int64_t, TransactionKind>>& rows) const;
    // Hands the change to the index once the current transaction has committed.
    void afterCommitSaved(const std::vector<UnconfirmedTransaction*>& txs) const;
    // The same for entries filled by then (a write that waited fills them when it is sent).
    void afterCommitSaved(std::shared_ptr<const std::vector<UPoolIndex::Entry>> entries, bool exact) const;
    void afterCommitErased(std::vector<int64_t> ids) const;

    SenderPoolText senderPoolText_;  // built from mapper_
    std::shared_ptr<Shared> shared_;
    UPoolIndex& index_;
};

}  // namespace velmora

// The kind repositories of this family, so that including the family header gives all of them.
#include "velmora/repo/UExitPromoterTransactionRepo.h"  // IWYU pragma: export
#include "velmora/repo/UPromoterTransactionRepo.h"      // IWYU pragma: export
#include "velmora/repo/USlashingTransactionRepo.h"      // IWYU pragma: export
#include "velmora/repo/UTokenTransactionRepo.h"         // IWYU pragma: export
#include "velmora/repo/UTransferTransactionRepo.h"      // IWYU pragma: export
