/*
 * Remembers signatures already found to hold, so that a later check of the same three texts
 * becomes a set lookup. Both record and holds reduce the texts to one SHA-256 key before they take
 * the mutex, so hashing never blocks other threads. The set answers lookups and the queue keeps
 * insertion order for eviction; the two must always list the same keys.
 */
#include "velmora/validation/transaction/AdmittedSignatures.h"

#include <string>

#include "velmora/entity/transaction/SignedTransaction.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

AdmittedSignatures::Key AdmittedSignatures::keyOf(const std::string& hash, const std::string& signature,
                                                  const std::string& publicKey) {
    // Each text behind its length, so that no two triples read as the same bytes.
    Bytes joined;
    for (const std::string* text : {&hash, &signature, &publicKey}) {
        const uint64_t size = text->size();
        // Eight bytes, highest first: a text of 66 characters adds seven zero bytes and then 0x42.
        for (int shift = 56; shift >= 0; shift -= 8) joined.push_back(static_cast<uint8_t>(size >> shift));
        joined.insert(joined.end(), text->begin(), text->end());
    }
    const Bytes digest = HashUtils::sha256(joined);
    Key key{};
    std::memcpy(key.data(), digest.data(), key.size());
    return key;
}

void AdmittedSignatures::record(const SignedTransaction& tx) {
    record(tx.getHash(), tx.getSignature(), tx.getPublicKey());
}

bool AdmittedSignatures::holds(const SignedTransaction& tx) const {
    return holds(tx.getHash(), tx.getSignature(), tx.getPublicKey());
}

void AdmittedSignatures::record(const std::string& hash, const std::string& signature, const std::string& publicKey) {
    const Key key = keyOf(hash, signature, publicKey);
    LockGuard lock(mutex_);
    // A repeat must not be queued twice: evicting its first entry would drop a key the queue still
    // lists. The repeat keeps its original age.
    if (!keys_.insert(key).second) return;
    order_.push_back(key);
    // One eviction is enough, since each call adds at most one key.
    if (order_.size() > capacity_) {
        keys_.erase(order_.front());
        order_.pop_front();
    }
}

bool AdmittedSignatures::holds(const std::string& hash, const std::string& signature,
                               const std::string& publicKey) const {
    const Key key = keyOf(hash, signature, publicKey);
    LockGuard lock(mutex_);
    return keys_.contains(key);
}

}  // namespace velmora
