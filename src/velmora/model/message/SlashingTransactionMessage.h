/*
 * Declares the transaction that holds two conflicting votes side by side, each as a hash with its
 * signature. The accessors only store and return values: no setter compares the two votes or
 * checks a signature.
 */
#pragma once

#include <cstdint>
#include <string>

#include "velmora/model/message/TransactionMessage.h"

namespace velmora {

// Evidence that a promoter signed two votes in one slot: the header, then offenderPublicKey, slot, stageId,
// hashA, signatureA, hashB, signatureB.
class SlashingTransactionMessage final : public TransactionMessage {
public:
    SlashingTransactionMessage() = default;
    // Seven strings and two integers arrive by position after the timestamp and fee. The last four
    // must come as hashA, signatureA, hashB, signatureB, since the compiler cannot tell a hash
    // from a signature.
    SlashingTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                               std::string signature, std::string publicKey, std::string offenderPublicKey,
                               int64_t slot, int32_t stageId, std::string hashA, std::string signatureA,
                               std::string hashB, std::string signatureB);

    const std::string& getOffenderPublicKey() const noexcept { return offenderPublicKey_; }
    void setOffenderPublicKey(std::string value) { offenderPublicKey_ = std::move(value); }
    int64_t getSlot() const noexcept { return slot_; }
    void setSlot(int64_t slot) noexcept { slot_ = slot; }
    int32_t getStageId() const noexcept { return stageId_; }
    void setStageId(int32_t stageId) noexcept { stageId_ = stageId; }
    const std::string& getHashA() const noexcept { return hashA_; }
    // Replaces only this half of the pair; signatureA_ keeps its old value, so a caller changing
    // the vote has to set both.
    void setHashA(std::string value) { hashA_ = std::move(value); }
    const std::string& getSignatureA() const noexcept { return signatureA_; }
    void setSignatureA(std::string value) { signatureA_ = std::move(value); }
    const std::string& getHashB() const noexcept { return hashB_; }
    void setHashB(std::string value) { hashB_ = std::move(value); }
    const std::string& getSignatureB() const noexcept { return signatureB_; }
    void setSignatureB(std::string value) { signatureB_ = std::move(value); }

protected:
    // These four work on the evidence fields alone and must stay in agreement about which fields
    // exist and in which order they travel.
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const TransactionMessage& other) const override;
    std::size_t fieldsHash() const override;

private:
    std::string offenderPublicKey_;
    // Both integers need an initializer, or a default-built message would compare and hash
    // indeterminate values.
    int64_t slot_ = 0;
    int32_t stageId_ = 0;
    // hashA_ belongs with signatureA_, and hashB_ with signatureB_.
    std::string hashA_;
    std::string signatureA_;
    std::string hashB_;
    std::string signatureB_;
};

}  // namespace velmora
