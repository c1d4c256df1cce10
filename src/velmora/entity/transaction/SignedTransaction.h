#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/entity/AppEntity.h"
#include "velmora/entity/transaction/TransactionKind.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/Decimal.h"

namespace velmora {

class ChainSpec;

// What a confirmed transaction and its pending twin share: the signed fields and the preimage. The
// preimage is the network id, timestamp, scaled fee and nonce (signed 64-bit big-endian), the sender
// address and the kind's payload, with no length prefixes; id, hash, signature and public key are outside
// it. The hash is the hex double SHA-256 of the preimage; the signature covers the 32 bytes the hash text
// spells.
class SignedTransaction : public AppEntity {
public:
    ~SignedTransaction() override = default;

    virtual TransactionKind kind() const = 0;

    int64_t getTimestamp() const { return timestamp_; }
    void setTimestamp(int64_t v) { timestamp_ = v; }
    const Decimal& getFee() const { return fee_; }
    void setFee(Decimal v) { fee_ = std::move(v); }
    const std::string& getSenderAddress() const { return senderAddress_; }
    void setSenderAddress(std::string v) { senderAddress_ = std::move(v); }
    const std::string& getHash() const { return hash_; }
    void setHash(std::string v) { hash_ = std::move(v); }
    const std::string& getSignature() const { return signature_; }
    void setSignature(std::string v) { signature_ = std::move(v); }
    const std::string& getPublicKey() const { return publicKey_; }
    void setPublicKey(std::string v) { publicKey_ = std::move(v); }
    int64_t getNonce() const { return nonce_; }
    void setNonce(int64_t v) { nonce_ = v; }

    // The preimage on the given chain, a new array on every call. ArithmeticException when an amount leaves
    // the scaled range.
    Bytes bytes(const ChainSpec& chainSpec) const;
    // The kind's payload.
    Bytes payload() const;
    virtual void appendPayload(Bytes& out) const = 0;

    static void appendHead(Bytes& out, const ChainSpec& chainSpec, int64_t timestamp, const Decimal& fee, int64_t nonce,
                           std::string_view senderAddress);
    static Bytes preimage(const ChainSpec& chainSpec, int64_t timestamp, const Decimal& fee, int64_t nonce,
                          std::string_view senderAddress, ByteSpan payload);

protected:
    SignedTransaction() = default;
    SignedTransaction(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                      std::string signature, std::string publicKey, int64_t nonce = 0);
    SignedTransaction(const SignedTransaction&) = default;
    SignedTransaction(SignedTransaction&&) = default;
    SignedTransaction& operator=(const SignedTransaction&) = default;
    SignedTransaction& operator=(SignedTransaction&&) = default;

private:
    int64_t timestamp_ = 0;
    Decimal fee_;
    std::string senderAddress_;
    std::string hash_;
    std::string signature_;
    std::string publicKey_;
    int64_t nonce_ = 0;
};

}  // namespace velmora
