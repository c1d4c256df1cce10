#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/model/message/Message.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"

namespace velmora {

// A quorum certificate on the wire: int32 stage id, hash, int64 slot, then the signers' keys and their
// signatures as two string lists; entry i of each forms one vote.
class QuorumCertificateMessage final : public Message {
public:
    QuorumCertificateMessage() = default;
    QuorumCertificateMessage(int32_t stageId, std::string hash, int64_t slot, std::vector<std::string> publicKeys,
                             std::vector<std::string> signatures);

    // The certificate's votes in its order; nothing is filtered, sorted or tested.
    static QuorumCertificateMessage of(const QuorumCertificate& certificate);
    // Pairs the two lists up to the shorter one's length, in list order; tests nothing.
    QuorumCertificate toCertificate() const;

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    int32_t getStageId() const noexcept { return stageId_; }
    void setStageId(int32_t value) noexcept { stageId_ = value; }
    const std::string& getHash() const noexcept { return hash_; }
    void setHash(std::string value) { hash_ = std::move(value); }
    int64_t getSlot() const noexcept { return slot_; }
    void setSlot(int64_t value) noexcept { slot_ = value; }
    const std::vector<std::string>& getPublicKeys() const noexcept { return publicKeys_; }
    void setPublicKeys(std::vector<std::string> value) { publicKeys_ = std::move(value); }
    const std::vector<std::string>& getSignatures() const noexcept { return signatures_; }
    void setSignatures(std::vector<std::string> value) { signatures_ = std::move(value); }

    friend bool operator==(const QuorumCertificateMessage& a, const QuorumCertificateMessage& b) {
        return a.stageId_ == b.stageId_ && a.hash_ == b.hash_ && a.slot_ == b.slot_ && a.publicKeys_ == b.publicKeys_ &&
               a.signatures_ == b.signatures_;
    }

private:
    int32_t stageId_ = 0;
    std::string hash_;
    int64_t slot_ = 0;
    std::vector<std::string> publicKeys_;
    std::vector<std::string> signatures_;
};

}  // namespace velmora
