/*
 * Provides the header state and its encoding to the block kinds, which extend read and write by
 * calling these versions first. The setters are plain stores: changing the height or the timestamp
 * leaves the hash and signature as they were.
 */
#pragma once

#include <cstdint>
#include <string>

#include "velmora/model/message/Message.h"

namespace velmora {

// The block header every block message starts with: height, previousHash, timestamp, hash, signature,
// publicKey (the last two empty for an epoch genesis block). Kinds read and write it first.
class BlockMessage : public Message {
public:
    ~BlockMessage() override = default;

    // An override in a derived kind has to call this one itself, or the header bytes will be taken
    // for that kind's own fields.
    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    int64_t getHeight() const noexcept { return height_; }
    void setHeight(int64_t height) noexcept { height_ = height; }
    const std::string& getPreviousHash() const noexcept { return previousHash_; }
    void setPreviousHash(std::string value) { previousHash_ = std::move(value); }
    int64_t getTimestamp() const noexcept { return timestamp_; }
    void setTimestamp(int64_t timestamp) noexcept { timestamp_ = timestamp; }
    const std::string& getHash() const noexcept { return hash_; }
    void setHash(std::string value) { hash_ = std::move(value); }
    const std::string& getSignature() const noexcept { return signature_; }
    void setSignature(std::string value) { signature_ = std::move(value); }
    const std::string& getPublicKey() const noexcept { return publicKey_; }
    void setPublicKey(std::string value) { publicKey_ = std::move(value); }

protected:
    // The constructors are protected, so a header exists only as part of a concrete block kind.
    BlockMessage() = default;
    BlockMessage(int64_t height, std::string previousHash, int64_t timestamp, std::string hash, std::string signature,
                 std::string publicKey);
    // Protected for the same reason, which prevents assigning or copying just the header part of
    // two blocks from outside.
    BlockMessage(const BlockMessage&) = default;
    BlockMessage(BlockMessage&&) = default;
    BlockMessage& operator=(const BlockMessage&) = default;
    BlockMessage& operator=(BlockMessage&&) = default;

private:
    int64_t height_ = 0;
    std::string previousHash_;
    int64_t timestamp_ = 0;
    std::string hash_;
    std::string signature_;
    std::string publicKey_;
};

}  // namespace velmora
