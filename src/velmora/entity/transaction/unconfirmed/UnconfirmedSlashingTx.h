#pragma once

#include <string>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of SlashingTx.
class UnconfirmedSlashingTx : public UnconfirmedTransaction {
public:
    UnconfirmedSlashingTx() = default;
    UnconfirmedSlashingTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                          std::string signature, std::string publicKey, std::string offenderPublicKey, int64_t slot,
                          int32_t stageId, std::string hashA, std::string signatureA, std::string hashB,
                          std::string signatureB);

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
