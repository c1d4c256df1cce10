#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "velmora/entity/AppEntity.h"
#include "velmora/entity/transaction/TransactionKind.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// A signed transaction waiting in the pending pool. Its preimage is byte for byte that of its confirmed
// twin; the record neither computes nor checks its own hash or signature.
class UnconfirmedTransaction : public AppEntity {
public:
    ~UnconfirmedTransaction() override = default;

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

    // The preimage, a new array on every call. ArithmeticException when an amount leaves the scaled range.
    Bytes bytes() const;
    Bytes payload() const;
    virtual void appendPayload(Bytes& out) const = 0;

protected:
    UnconfirmedTransaction() = default;
    UnconfirmedTransaction(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                           std::string signature, std::string publicKey, int64_t nonce = 0);
    UnconfirmedTransaction(const UnconfirmedTransaction&) = default;
    UnconfirmedTransaction(UnconfirmedTransaction&&) = default;
    UnconfirmedTransaction& operator=(const UnconfirmedTransaction&) = default;
    UnconfirmedTransaction& operator=(UnconfirmedTransaction&&) = default;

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
