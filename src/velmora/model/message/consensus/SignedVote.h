#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "velmora/model/message/MessageHash.h"

namespace velmora {

// One entry of a quorum certificate: a signer's key and its vote signature. The stage, hash and slot the
// signature covers are the certificate's.
class SignedVote {
public:
    SignedVote(std::string publicKey, std::string signature)
        : publicKey_(std::move(publicKey)), signature_(std::move(signature)) {}

    const std::string& getPublicKey() const noexcept { return publicKey_; }
    const std::string& getSignature() const noexcept { return signature_; }

    bool operator==(const SignedVote&) const = default;
    std::size_t hash() const {
        std::size_t h = 1;
        MessageHash::mix(h, MessageHash::of(publicKey_));
        MessageHash::mix(h, MessageHash::of(signature_));
        return h;
    }

private:
    std::string publicKey_;
    std::string signature_;
};

}  // namespace velmora
