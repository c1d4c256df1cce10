/*
 * Carries the evidence of a slashing transaction: whose key it concerns, the slot and stage, and
 * two hash and signature pairs. The class is layered over a base chosen by the template argument,
 * so confirmed and pending transactions get the same fields and the same payload code. Data flows
 * from the constructor or setters into the members, and from there through appendPayload() into
 * writePayload(). Nothing here compares the two pairs or verifies a signature.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// Payload: one text of the offender key, slot and stage in decimal, and the two hashes and signatures, joined with no
// separators. Shared by the confirmed kind and its pending twin, which hash alike.
template <class Base>
class SlashingFields : public Base {
public:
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

    // Hands the stored fields to the static writer, so an object and a caller with loose values
    // produce identical bytes.
    void appendPayload(Bytes& out) const override {
        writePayload(out, offenderPublicKey_, slot_, stageId_, hashA_, signatureA_, hashB_, signatureB_);
    }
    // Each hash is followed by its own signature, A before B. Swapping the pairs gives a different
    // payload and so a different transaction hash.
    static void writePayload(Bytes& out, std::string_view offenderPublicKey, int64_t slot, int32_t stageId,
                             std::string_view hashA, std::string_view signatureA, std::string_view hashB,
                             std::string_view signatureB) {
        ByteUtils::appendUtf8(out, offenderPublicKey);
        // Slot and stage go in as decimal digits without padding, not as fixed-width integers:
        // slot 40 and stage 2 add the three bytes "402".
        ByteUtils::appendUtf8(out, std::to_string(slot));
        ByteUtils::appendUtf8(out, std::to_string(stageId));
        ByteUtils::appendUtf8(out, hashA);
        ByteUtils::appendUtf8(out, signatureA);
        ByteUtils::appendUtf8(out, hashB);
        ByteUtils::appendUtf8(out, signatureB);
    }

protected:
    SlashingFields() = default;
    // The first seven arguments belong to the payload; the rest are forwarded to Base, whose
    // constructor runs before these members are set.
    template <class... BaseArgs>
    explicit SlashingFields(std::string offenderPublicKey, int64_t slot, int32_t stageId, std::string hashA,
                            std::string signatureA, std::string hashB, std::string signatureB, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...),
          offenderPublicKey_(std::move(offenderPublicKey)),
          slot_(slot),
          stageId_(stageId),
          hashA_(std::move(hashA)),
          signatureA_(std::move(signatureA)),
          hashB_(std::move(hashB)),
          signatureB_(std::move(signatureB)) {}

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
