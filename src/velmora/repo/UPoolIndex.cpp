/*
 * Answers count, eviction, nonce and fee-order questions about pooled entries from sets kept
 * sorted in memory. An entry sits in byId_, where its fee and kind are looked up, in its kind's
 * byFee, and in its sender's ids and byNonce. Inserting and erasing update these together and end
 * in relist, which keeps one candidate per sender in step. Queries take mutex_ and give nullopt
 * until load has run; pending changes are laid over the answer through an Overlay and are not
 * stored.
 */
#include "velmora/repo/UPoolIndex.h"

#include <atomic>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace velmora {

// The limit matches the length of kinds_, so a kind outside it throws instead of indexing past the
// array.
std::size_t UPoolIndex::slot(TransactionKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= 6) throw std::logic_error("transaction kind");
    return index;
}

namespace {
constexpr int64_t kFirstStandIn = std::numeric_limits<int64_t>::max() / 2;
std::atomic<int64_t> nextStandIn{kFirstStandIn};
}  // namespace

// One counter serves every index in the process, so two open writes draw different ids. The first
// one drawn is kFirstStandIn itself, which is why isStandIn includes the bound.
int64_t UPoolIndex::standInId() noexcept { return nextStandIn.fetch_add(1); }

bool UPoolIndex::isStandIn(int64_t id) noexcept { return id >= kFirstStandIn; }

std::optional<std::string> UPoolIndex::senderOf(int64_t id) const {
    LockGuard lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return std::nullopt;
    return found->second.sender;
}

bool UPoolIndex::loaded() const {
    LockGuard lock(mutex_);
    return loaded_;
}

void UPoolIndex::load(const std::vector<Entry>& entries) {
    LockGuard lock(mutex_);
    byId_.clear();
    for (auto& kind : kinds_) kind = Kind{};
    for (const auto& entry : entries) insertLocked(entry);
    loaded_ = true;
}

void UPoolIndex::invalidate() {
    LockGuard lock(mutex_);
    loaded_ = false;
    byId_.clear();
    for (auto& kind : kinds_) kind = Kind{};
}

void UPoolIndex::insert(const std::vector<Entry>& entries) {
    LockGuard lock(mutex_);
    if (!loaded_) return;
    for (const auto& entry : entries) insertLocked(entry);
}

void UPoolIndex::erase(const std::vector<int64_t>& ids) {
    LockGuard lock(mutex_);
    if (!loaded_) return;
    for (const int64_t id : ids) eraseLocked(id);
}

// Unlike invalidate, this leaves loaded_ set: the pool is known to be empty, so count answers 0
// and not nullopt.
void UPoolIndex::clear() {
    LockGuard lock(mutex_);
    if (!loaded_) return;
    byId_.clear();
    for (auto& kind : kinds_) kind = Kind{};
}

// Later changes overwrite earlier ones: id 7 inserted by one change and erased by the next ends as
// nullptr. The map points into the callers' vectors, so those must outlive it.
UPoolIndex::Overlay UPoolIndex::overlayOf(const std::vector<Change>& pending) {
    Overlay out;
    for (const auto& change : pending) {
        if (change.erased != nullptr) {
            for (const int64_t id : *change.erased) out[id] = nullptr;
        }
        if (change.inserted != nullptr) {
            for (const auto& entry : *change.inserted) out[entry.id] = &entry;
        }
    }
    return out;
}

std::optional<int64_t> UPoolIndex::count(TransactionKind kind, const std::vector<Change>& pending) const {
    const Overlay overlay = overlayOf(pending);
    LockGuard lock(mutex_);
    if (!loaded_) return std::nullopt;
    int64_t size = kinds_[slot(kind)].size;
    for (const auto& [id, entry] : overlay) {
        const auto held = byId_.find(id);
        // Taking off the held row before adding the overlay's makes a change the index already
        // holds cancel out: 5 entries, one of them also pending as inserted, give 5 - 1 + 1 = 5.
        if (held != byId_.end() && held->second.kind == kind) --size;
        if (entry != nullptr && entry->kind == kind) ++size;
    }
    return size;
}

std::optional<std::pair<UPoolIndex::Candidate, int64_t>> UPoolIndex::listingWith(const Kind& kind,
                                                                                 TransactionKind which,
                                                                                 const std::string& sender,
                                                                                 const Overlay& overlay) const {
    // The held entries the overlay leaves alone, then the overlay's own: its highest nonce (the lowest id among
    // equal nonces) counts, the sender's lowest id places it.
    std::optional<std::pair<int64_t, int64_t>> latest;  // (nonce, id)
    std::optional<int64_t> first;
    if (const auto held = kind.senders.find(sender); held != kind.senders.end()) {
        // Say the sender holds nonce 5 (id 10) and nonce 6 (id 12), and the overlay erases 12 and
        // inserts id 20 at nonce 6. This walk skips 12 and settles on 10; the overlay loop then
        // moves latest to (6, 20), while first stays 10.
        for (auto it = held->second.byNonce.rbegin(); it != held->second.byNonce.rend(); ++it) {
            if (overlay.contains(it->second)) continue;
            latest = *it;
            break;
        }
        for (const int64_t id : held->second.ids) {
            if (overlay.contains(id)) continue;
            first = id;
            break;
        }
    }
    for (const auto& [id, entry] : overlay) {
        if (entry == nullptr || entry->kind != which || entry->sender != sender) continue;
        if (!latest || entry->nonce > latest->first || (entry->nonce == latest->first && id < latest->second)) {
            latest.emplace(entry->nonce, id);
        }
        if (!first || id < *first) first = id;
    }
    if (!latest) return std::nullopt;
    const auto changed = overlay.find(latest->second);
    const Decimal& fee = changed != overlay.end() ? changed->second->fee : byId_.at(latest->second).fee;
    return std::make_pair(Candidate{fee, *first}, latest->second);
}

std::optional<std::optional<int64_t>> UPoolIndex::evictionCandidate(TransactionKind kind, const std::string& sender,
                                                                    const Decimal& fee,
                                                                    const std::vector<Change>& pending) const {
    const Overlay overlay = overlayOf(pending);
    LockGuard lock(mutex_);
    if (!loaded_) return std::nullopt;
    const Kind& k = kinds_[slot(kind)];
    // The senders the overlay changes are listed anew; every other sender's listing stands. The newcomer's own
    // sender is never evicted for it (that would leave the newcomer behind a gap).
    std::unordered_set<std::string> changed;
    for (const auto& [id, entry] : overlay) {
        if (const auto held = byId_.find(id); held != byId_.end() && held->second.kind == kind) {
            changed.insert(held->second.sender);
        }
        if (entry != nullptr && entry->kind == kind) changed.insert(entry->sender);
    }
    std::optional<std::pair<Candidate, int64_t>> best;
    for (const auto& [candidate, owner] : k.candidates) {
        if (owner == sender || changed.contains(owner)) continue;  // at most one step per such sender
        best.emplace(candidate, k.senders.at(owner).byNonce.rbegin()->second);
        break;
    }
    for (const auto& owner : changed) {
        if (owner == sender) continue;
        auto listing = listingWith(k, kind, owner, overlay);
        if (listing && (!best || CandidateOrder{}(listing->first, best->first))) best = std::move(listing);
    }
    // Equal fees evict nothing: a best fee of 3 makes way for a newcomer paying 4, but not for one
    // paying 3.
    if (best && best->first.fee.compareTo(fee) < 0) return std::optional<int64_t>(best->second);
    // The empty inner optional is wrapped by hand, because a plain nullopt would tell the caller
    // that the index is not loaded.
    return std::optional<std::optional<int64_t>>(std::optional<int64_t>());
}

std::optional<std::vector<std::pair<int64_t, TransactionKind>>> UPoolIndex::belowNonce(
    const std::vector<std::pair<std::string, int64_t>>& senderNonces) const {
    LockGuard lock(mutex_);
    if (!loaded_) return std::nullopt;
    // A sender named twice takes its highest bound: the union of its rows below each.
    std::unordered_map<std::string, int64_t> bounds;
    for (const auto& [sender, nonce] : senderNonces) {
        auto [it, fresh] = bounds.emplace(sender, nonce);
        // Bounds 3 and 5 for one sender become 5, so each of its rows is reported once.
        if (!fresh && nonce > it->second) it->second = nonce;
    }
    std::vector<std::pair<int64_t, TransactionKind>> out;
    for (const auto& kind : kinds_) {
        for (const auto& [sender, bound] : bounds) {
            const auto found = kind.senders.find(sender);
            if (found == kind.senders.end()) continue;
            for (const auto& [nonce, id] : found->second.byNonce) {  // lowest nonce first
                // The bound is exclusive, and the ascending order means no later entry can be
                // below it.
                if (nonce >= bound) break;
                out.emplace_back(id, byId_.at(id).kind);
            }
        }
    }
    return out;
}

std::optional<std::vector<int64_t>> UPoolIndex::feePage(TransactionKind kind, int64_t offset, int64_t limit) const {
    LockGuard lock(mutex_);
    if (!loaded_) return std::nullopt;
    const auto& byFee = kinds_[slot(kind)].byFee;
    std::vector<int64_t> out;
    // With 5 entries, offset 3 and limit 10 give the last 2 ids, while offset 5 gives an empty
    // page, which still counts as an answer.
    if (offset < 0 || limit <= 0 || offset >= static_cast<int64_t>(byFee.size())) return out;
    auto it = std::next(byFee.begin(), static_cast<std::ptrdiff_t>(offset));
    for (; it != byFee.end() && static_cast<int64_t>(out.size()) < limit; ++it) out.push_back(it->second);
    return out;
}

void UPoolIndex::insertLocked(const Entry& entry) {
    eraseLocked(entry.id);  // an overwrite replaces the row
    Kind& k = kinds_[slot(entry.kind)];
    Sender& s = k.senders[entry.sender];
    s.ids.insert(entry.id);
    s.byNonce.emplace(entry.nonce, entry.id);
    k.byFee.emplace(entry.fee, entry.id);
    ++k.size;
    // Must be in byId_ before relist, which looks up the fee of the sender's latest entry there.
    byId_.emplace(entry.id, entry);
    relist(k, entry.sender);
}

void UPoolIndex::eraseLocked(int64_t id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    // Kept aside because its fee, nonce and sender are the keys that find the entry in the other
    // sets.
    const Entry entry = std::move(it->second);
    byId_.erase(it);
    Kind& k = kinds_[slot(entry.kind)];
    k.byFee.erase({entry.fee, entry.id});
    auto sender = k.senders.find(entry.sender);
    if (sender == k.senders.end()) return;
    sender->second.ids.erase(entry.id);
    sender->second.byNonce.erase({entry.nonce, entry.id});
    --k.size;
    relist(k, entry.sender);
}

// Ranks the sender by the fee of its highest nonce, then by its lowest id. With id 4 (nonce 1, fee
// 5) and id 9 (nonce 2, fee 3) it is listed as {3, 4}; erasing 9 turns that into {5, 4}.
void UPoolIndex::relist(Kind& kind, const std::string& sender) {
    auto it = kind.senders.find(sender);
    if (it == kind.senders.end()) return;
    Sender& s = it->second;
    if (s.ids.empty()) {
        // The candidate goes first, since its key is stored in the sender about to be erased.
        if (s.listed) kind.candidates.erase(*s.listed);
        kind.senders.erase(it);
        return;
    }
    const int64_t latest = s.byNonce.rbegin()->second;
    Candidate candidate{byId_.at(latest).fee, *s.ids.begin()};
    if (!s.listed) {
        kind.candidates.emplace(candidate, sender);
    } else if (s.listed->firstId != candidate.firstId || !(s.listed->fee == candidate.fee)) {
        // The sender's node moves to its new place: no new node, no copy of the address.
        auto node = kind.candidates.extract(*s.listed);
        if (node.empty()) {
            kind.candidates.emplace(candidate, sender);
        } else {
            node.key() = candidate;
            kind.candidates.insert(std::move(node));
        }
    } else {
        return;  // listed as it stays
    }
    // This copy must equal the key in candidates, as it is what finds the node next time; it
    // changes only after extract has used the old value.
    s.listed = std::move(candidate);
}

}  // namespace velmora
