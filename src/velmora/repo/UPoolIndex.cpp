#include "velmora/repo/UPoolIndex.h"

#include <iterator>
#include <stdexcept>

namespace velmora {

std::size_t UPoolIndex::slot(TransactionKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= 6) throw std::logic_error("transaction kind");
    return index;
}

bool UPoolIndex::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

void UPoolIndex::load(const std::vector<Entry>& entries) {
    std::lock_guard lock(mutex_);
    byId_.clear();
    for (auto& kind : kinds_) kind = Kind{};
    for (const auto& entry : entries) insertLocked(entry);
    loaded_ = true;
}

void UPoolIndex::invalidate() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    byId_.clear();
    for (auto& kind : kinds_) kind = Kind{};
}

void UPoolIndex::insert(const std::vector<Entry>& entries) {
    std::lock_guard lock(mutex_);
    if (!loaded_) return;
    for (const auto& entry : entries) insertLocked(entry);
}

void UPoolIndex::erase(const std::vector<int64_t>& ids) {
    std::lock_guard lock(mutex_);
    if (!loaded_) return;
    for (const int64_t id : ids) eraseLocked(id);
}

void UPoolIndex::clear() {
    std::lock_guard lock(mutex_);
    if (!loaded_) return;
    byId_.clear();
    for (auto& kind : kinds_) kind = Kind{};
}

std::optional<int64_t> UPoolIndex::count(TransactionKind kind) const {
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::nullopt;
    return kinds_[slot(kind)].size;
}

std::optional<std::optional<int64_t>> UPoolIndex::evictionCandidate(TransactionKind kind, const std::string& sender,
                                                                    const Decimal& fee) const {
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::nullopt;
    const Kind& k = kinds_[slot(kind)];
    // The newcomer's own sender is never evicted for it (that would leave the newcomer behind a gap); it holds
    // at most one listing, so at most one step is skipped.
    for (const auto& [candidate, owner] : k.candidates) {
        if (owner == sender) continue;
        if (candidate.fee.compareTo(fee) >= 0) break;
        return std::optional<int64_t>(k.senders.at(owner).byNonce.rbegin()->second);
    }
    return std::optional<std::optional<int64_t>>(std::optional<int64_t>());
}

std::optional<std::vector<std::pair<int64_t, TransactionKind>>> UPoolIndex::belowNonce(
    const std::vector<std::pair<std::string, int64_t>>& senderNonces) const {
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::nullopt;
    // A sender named twice takes its highest bound: the union of its rows below each.
    std::unordered_map<std::string, int64_t> bounds;
    for (const auto& [sender, nonce] : senderNonces) {
        auto [it, fresh] = bounds.emplace(sender, nonce);
        if (!fresh && nonce > it->second) it->second = nonce;
    }
    std::vector<std::pair<int64_t, TransactionKind>> out;
    for (const auto& kind : kinds_) {
        for (const auto& [sender, bound] : bounds) {
            const auto found = kind.senders.find(sender);
            if (found == kind.senders.end()) continue;
            for (const auto& [nonce, id] : found->second.byNonce) {  // lowest nonce first
                if (nonce >= bound) break;
                out.emplace_back(id, byId_.at(id).kind);
            }
        }
    }
    return out;
}

std::optional<std::vector<int64_t>> UPoolIndex::feePage(TransactionKind kind, int64_t offset, int64_t limit) const {
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::nullopt;
    const auto& byFee = kinds_[slot(kind)].byFee;
    std::vector<int64_t> out;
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
    byId_.emplace(entry.id, entry);
    relist(k, entry.sender);
}

void UPoolIndex::eraseLocked(int64_t id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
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

void UPoolIndex::relist(Kind& kind, const std::string& sender) {
    auto it = kind.senders.find(sender);
    if (it == kind.senders.end()) return;
    Sender& s = it->second;
    if (s.ids.empty()) {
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
    s.listed = std::move(candidate);
}

}  // namespace velmora
