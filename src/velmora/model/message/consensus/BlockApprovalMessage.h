#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "velmora/model/message/Message.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// One producer's signed vote on a block hash: stageId (2 PREPARE, 3 COMMIT), hash, publicKey, slot and the
// signature over the single SHA-256 of the vote text. Wire: int32 stage id, hash, public key, int64 slot,
// signature. Nothing read is validated here; a vote read from the wire always has a signature, possibly empty.
class BlockApprovalMessage final : public Message {
public:
    BlockApprovalMessage() = default;
    BlockApprovalMessage(int32_t stageId, std::string hash, std::string publicKey, int64_t slot = 0,
                         std::optional<std::string> signature = std::nullopt);

    void read(ByteBuffer& buf) override;
    // std::logic_error for an unsigned vote: only signed votes are sent.
    void write(ByteBuffer& buf) const override;

    // The vote text as UTF-8: decimal stage id, hash, public key and decimal slot with no separators. The
    // signature is not part of it.
    Bytes getBytes() const;

    int32_t getStageId() const noexcept { return stageId_; }
    void setStageId(int32_t value) noexcept { stageId_ = value; }
    const std::string& getHash() const noexcept { return hash_; }
    void setHash(std::string value) { hash_ = std::move(value); }
    const std::string& getPublicKey() const noexcept { return publicKey_; }
    void setPublicKey(std::string value) { publicKey_ = std::move(value); }
    int64_t getSlot() const noexcept { return slot_; }
    void setSlot(int64_t value) noexcept { slot_ = value; }
    const std::optional<std::string>& getSignature() const noexcept { return signature_; }
    void setSignature(std::optional<std::string> value) { signature_ = std::move(value); }

    friend bool operator==(const BlockApprovalMessage& a, const BlockApprovalMessage& b) {
        return a.stageId_ == b.stageId_ && a.hash_ == b.hash_ && a.publicKey_ == b.publicKey_ && a.slot_ == b.slot_ &&
               a.signature_ == b.signature_;
    }
    std::size_t hash() const;

private:
    int32_t stageId_ = 0;
    std::string hash_;
    std::string publicKey_;
    int64_t slot_ = 0;
    std::optional<std::string> signature_;
};

}  // namespace velmora
