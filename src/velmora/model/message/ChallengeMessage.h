#pragma once

#include <cstddef>
#include <string>

#include "velmora/model/message/Message.h"

namespace velmora {

// The accepting side's answer to a greeting: uid, its own nonce, and its signature over the greeting's nonce.
class ChallengeMessage final : public Message {
public:
    ChallengeMessage() = default;
    ChallengeMessage(std::string uid, std::string nonce, std::string signature);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    const std::string& getUid() const noexcept { return uid_; }
    const std::string& getNonce() const noexcept { return nonce_; }
    const std::string& getSignature() const noexcept { return signature_; }

    bool operator==(const ChallengeMessage& other) const;
    std::size_t hash() const;
    std::string toString() const;

private:
    std::string uid_;
    std::string nonce_;
    std::string signature_;
};

}  // namespace velmora
