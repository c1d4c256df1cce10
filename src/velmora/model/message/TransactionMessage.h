#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/model/message/Message.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// The header every transaction message starts with: timestamp, fee, senderAddress, hash, signature,
// publicKey, nonce. A kind reads and writes its own fields after it.
//
// Equality needs the exact same kind, equal headers without the nonce, and equal kind fields; coin
// amounts compare with their scale.
class TransactionMessage : public Message {
public:
    ~TransactionMessage() override = default;

    void read(ByteBuffer& buf) final;
    // Throws std::logic_error when a required field is still unset (an empty form never filled).
    void write(ByteBuffer& buf) const final;

    int64_t getTimestamp() const noexcept { return timestamp_; }
    void setTimestamp(int64_t timestamp) noexcept { timestamp_ = timestamp; }
    const Decimal& getFee() const { return fee_.value(); }
    void setFee(Decimal fee) { fee_ = std::move(fee); }
    const std::string& getSenderAddress() const noexcept { return senderAddress_; }
    void setSenderAddress(std::string senderAddress) { senderAddress_ = std::move(senderAddress); }
    const std::string& getHash() const noexcept { return hash_; }
    void setHash(std::string hash) { hash_ = std::move(hash); }
    const std::string& getSignature() const noexcept { return signature_; }
    void setSignature(std::string signature) { signature_ = std::move(signature); }
    const std::string& getPublicKey() const noexcept { return publicKey_; }
    void setPublicKey(std::string publicKey) { publicKey_ = std::move(publicKey); }
    int64_t getNonce() const noexcept { return nonce_; }
    void setNonce(int64_t nonce) noexcept { nonce_ = nonce; }

    bool equals(const TransactionMessage& other) const;
    std::size_t hash() const;
    friend bool operator==(const TransactionMessage& a, const TransactionMessage& b) { return a.equals(b); }

protected:
    TransactionMessage() = default;
    TransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                       std::string signature, std::string publicKey);
    TransactionMessage(const TransactionMessage&) = default;
    TransactionMessage(TransactionMessage&&) = default;
    TransactionMessage& operator=(const TransactionMessage&) = default;
    TransactionMessage& operator=(TransactionMessage&&) = default;

    virtual void readFields(ByteBuffer& buf) = 0;
    virtual void writeFields(ByteBuffer& buf) const = 0;
    // `other` is of this object's exact kind.
    virtual bool fieldsEqual(const TransactionMessage& other) const = 0;
    virtual std::size_t fieldsHash() const = 0;

    // For the writers of kind fields.
    static const Decimal& required(const std::optional<Decimal>& value, const char* field);

private:
    int64_t timestamp_ = 0;
    std::optional<Decimal> fee_;
    std::string senderAddress_;
    std::string hash_;
    std::string signature_;
    std::string publicKey_;
    int64_t nonce_ = 0;
};

}  // namespace velmora
