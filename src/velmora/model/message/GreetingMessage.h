/*
 * Holds four plain values that travel as one handshake message. There are no setters, so after
 * construction only read() or a whole-object assignment changes them.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora/model/message/Message.h"

namespace velmora {

// Opens the handshake: externalPort, uid, nonce, chainSpecDigest.
class GreetingMessage final : public Message {
public:
    GreetingMessage() = default;
    GreetingMessage(int32_t externalPort, std::string uid, std::string nonce, std::string chainSpecDigest);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    int32_t getExternalPort() const noexcept { return externalPort_; }
    const std::string& getUid() const noexcept { return uid_; }
    const std::string& getNonce() const noexcept { return nonce_; }
    const std::string& getChainSpecDigest() const noexcept { return chainSpecDigest_; }

    bool operator==(const GreetingMessage& other) const;
    std::size_t hash() const;
    std::string toString() const;

private:
    // The initializer gives a default-built message a defined port of 0 until read() fills it; the
    // strings start empty by themselves.
    int32_t externalPort_ = 0;
    std::string uid_;
    std::string nonce_;
    std::string chainSpecDigest_;
};

}  // namespace velmora
