#pragma once

#include <string>

#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// Evidence that a producer voted for two blocks in one slot and stage. Payload: one text of the offender
// key, slot and stage in decimal, and the two hashes and signatures, joined with no separators.
class SlashingTx : public Transaction {
public:
    SlashingTx() = default;
    SlashingTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
               std::string publicKey, std::string offenderPublicKey, int64_t slot, int32_t stageId, std::string hashA,
               std::string signatureA, std::string hashB, std::string signatureB,
               std::shared_ptr<const MainBlock> block = nullptr);

    TransactionKind kind() const override { return TransactionKind::SLASHING; }

    const std::string& getOffenderPublicKey() const { return offenderPublicKey_; }
    void setOffenderPublicKey(std::string v) { offenderPublicKey_ = std::move(v); }
    int64_t getSlot() const { return slot_; }
    void setSlot(int64_t v) { slot_ = v; }
    int32_t getStageId() const { return stageId_; }
    void setStageId(int32_t v) { stageId_ = v; }
    const std::string& getHashA() const { return hashA_; }
    void setHashA(std::string v) { hashA_ = std::move(v); }
    const std::string& getSignatureA() const { return signatureA_; }
    void setSignatureA(std::string v) { signatureA_ = std::move(v); }
    const std::string& getHashB() const { return hashB_; }
    void setHashB(std::string v) { hashB_ = std::move(v); }
    const std::string& getSignatureB() const { return signatureB_; }
    void setSignatureB(std::string v) { signatureB_ = std::move(v); }

    void appendPayload(Bytes& out) const override;
    static void writePayload(Bytes& out, std::string_view offenderPublicKey, int64_t slot, int32_t stageId,
                             std::string_view hashA, std::string_view signatureA, std::string_view hashB,
                             std::string_view signatureB);

private:
    std::string offenderPublicKey_;
    int64_t slot_ = 0;
    int32_t stageId_ = 0;
    std::string hashA_;
    std::string signatureA_;
    std::string hashB_;
    std::string signatureB_;
};

}  // namespace velmora
