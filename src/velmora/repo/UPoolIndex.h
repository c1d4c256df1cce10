#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/entity/transaction/TransactionKind.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/Mutex.h"

namespace velmora {

// What the size limit and eviction read of the pending pool, held in memory so that a full pool costs no scan:
// per kind the pooled entries and, per sender, the entry that counts for eviction (its highest nonce, the
// lowest id among equal nonces) ordered by fee, then by the sender's first pooled id. It mirrors committed
// rows only: the repository hands it each change once the change's transaction has committed. Until it is
// loaded (and after invalidate) it knows nothing and its owner loads it from the table. Any thread.
class UPoolIndex {
public:
    struct Entry {
        int64_t id = 0;
        TransactionKind kind = TransactionKind::TRANSFER;
        std::string sender;
        int64_t nonce = 0;
        Decimal fee;
    };

    // An id for an entry whose row is written but whose id is not known yet (a statement that waits): above every
    // id the table hands out and rising in the order drawn, so that it sorts where the row's own id will.
    static int64_t standInId() noexcept;
    static bool isStandIn(int64_t id) noexcept;
    // The sender of the entry held under `id`, if any.
    std::optional<std::string> senderOf(int64_t id) const;

    bool loaded() const;
    // Replaces everything with these entries and marks the index loaded.
    void load(const std::vector<Entry>& entries);
    void invalidate();

    // Idempotent, so that a change applied twice (a load that already saw it) does no harm; ignored while not
    // loaded.
    void insert(const std::vector<Entry>& entries);
    void erase(const std::vector<int64_t>& ids);
    void clear();

    // Changes of a transaction still open, which the index does not hold (or, loaded while they were open,
    // holds already): the queries below answer as if they were applied, in this order (a change's erased ids
    // before its entries).
    struct Change {
        const std::vector<Entry>* inserted = nullptr;
        const std::vector<int64_t>* erased = nullptr;
    };

    // Pending entries of the kind; none while not loaded.
    std::optional<int64_t> count(TransactionKind kind, const std::vector<Change>& pending = {}) const;
    // The id to evict for a newcomer of the kind from `sender` paying `fee`: the cheapest counting entry of
    // another sender, ties to the sender pooled first, when its fee is strictly lower than `fee`. The outer
    // none: not loaded; the inner none: nothing is cheaper.
    std::optional<std::optional<int64_t>> evictionCandidate(TransactionKind kind, const std::string& sender,
                                                            const Decimal& fee,
                                                            const std::vector<Change>& pending = {}) const;
    // The entries (id and kind) of each sender whose nonce is below the one given for it, every entry once, in
    // no particular order; none while not loaded.
    std::optional<std::vector<std::pair<int64_t, TransactionKind>>> belowNonce(
        const std::vector<std::pair<std::string, int64_t>>& senderNonces) const;
    // The ids of one page of the kind's entries by fee, highest first, then by id; none while not loaded.
    std::optional<std::vector<int64_t>> feePage(TransactionKind kind, int64_t offset, int64_t limit) const;

private:
    struct Candidate {
        Decimal fee;
        int64_t firstId = 0;
    };
    struct CandidateOrder {
        bool operator()(const Candidate& a, const Candidate& b) const {
            const int byFee = a.fee.compareTo(b.fee);
            return byFee != 0 ? byFee < 0 : a.firstId < b.firstId;
        }
    };
    struct NonceOrder {  // highest nonce last; among equal nonces the lowest id last
        bool operator()(const std::pair<int64_t, int64_t>& a, const std::pair<int64_t, int64_t>& b) const {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        }
    };
    struct FeeOrder {  // highest fee first, then the lowest id
        bool operator()(const std::pair<Decimal, int64_t>& a, const std::pair<Decimal, int64_t>& b) const {
            const int byFee = a.first.compareTo(b.first);
            return byFee != 0 ? byFee > 0 : a.second < b.second;
        }
    };
    struct Sender {
        std::set<int64_t> ids;
        std::set<std::pair<int64_t, int64_t>, NonceOrder> byNonce;  // (nonce, id)
        std::optional<Candidate> listed;
    };
    struct Kind {
        std::unordered_map<std::string, Sender> senders;
        std::map<Candidate, std::string, CandidateOrder> candidates;  // candidate -> sender
        std::set<std::pair<Decimal, int64_t>, FeeOrder> byFee;        // (fee, id)
        int64_t size = 0;
    };

    // Each id the changes touch, with the entry it holds after them (nullptr: gone).
    using Overlay = std::unordered_map<int64_t, const Entry*>;
    static Overlay overlayOf(const std::vector<Change>& pending);
    // The sender's listing once the overlay is applied: its candidate and its counting entry's id.
    std::optional<std::pair<Candidate, int64_t>> listingWith(const Kind& kind, TransactionKind which,
                                                             const std::string& sender, const Overlay& overlay) const
        REQUIRES(mutex_);

    void insertLocked(const Entry& entry) REQUIRES(mutex_);
    void eraseLocked(int64_t id) REQUIRES(mutex_);
    void relist(Kind& kind, const std::string& sender) REQUIRES(mutex_);
    static std::size_t slot(TransactionKind kind);

    mutable Mutex mutex_;
    bool loaded_ GUARDED_BY(mutex_) = false;
    std::unordered_map<int64_t, Entry> byId_ GUARDED_BY(mutex_);
    Kind kinds_[6] GUARDED_BY(mutex_);
};

}  // namespace velmora
