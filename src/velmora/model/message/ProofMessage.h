#pragma once

#include <cstddef>
#include <string>

#include "velmora/model/message/Message.h"

namespace velmora {

// The dialling side's answer to a challenge: its signature over the challenge's nonce.
class ProofMessage final : public Message {
public:
    ProofMessage() = default;
    explicit ProofMessage(std::string signature);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    const std::string& getSignature() const noexcept { return signature_; }

    bool operator==(const ProofMessage& other) const { return signature_ == other.signature_; }
    std::size_t hash() const;
    std::string toString() const { return "ProofMessage(signature=" + signature_ + ")"; }

private:
    std::string signature_;
};

}  // namespace velmora
