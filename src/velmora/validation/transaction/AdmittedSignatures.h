#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>

#include "velmora/util/Mutex.h"

namespace velmora {

class SignedTransaction;

// Signatures this node found to hold, each by the exact texts it checked (hash, signature and public key): the
// transactions admission passed, so that the node's own block checks need not verify them again, and the block
// signatures a block check passed, so that the import of a staged block does not. The same bytes get the same
// verdict. Keeps a digest of each; the oldest go first once it is full. Safe for concurrent use.
class AdmittedSignatures {
public:
    // Some pools' worth of admissions: a block's transactions were admitted shortly before it.
    static constexpr std::size_t kDefaultCapacity = 1U << 16U;

    explicit AdmittedSignatures(std::size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    AdmittedSignatures(const AdmittedSignatures&) = delete;
    AdmittedSignatures& operator=(const AdmittedSignatures&) = delete;

    // The signature of `tx` was verified and holds.
    void record(const SignedTransaction& tx);
    // Whether a signature of these very texts was recorded.
    bool holds(const SignedTransaction& tx) const;
    // The same for a signature given by its three texts.
    void record(const std::string& hash, const std::string& signature, const std::string& publicKey);
    bool holds(const std::string& hash, const std::string& signature, const std::string& publicKey) const;

private:
    using Key = std::array<uint8_t, 32>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            std::size_t out = 0;
            std::memcpy(&out, key.data(), sizeof out);  // a digest: any of its bytes are spread evenly
            return out;
        }
    };
    static Key keyOf(const std::string& hash, const std::string& signature, const std::string& publicKey);

    const std::size_t capacity_;
    mutable Mutex mutex_;
    std::unordered_set<Key, KeyHash> keys_ GUARDED_BY(mutex_);
    std::deque<Key> order_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace velmora
