#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/Message.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/handler/network/codec/MessageEncoder.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"

namespace velmora::test {

// A blocking TCP connection to a loopback address; closed on destruction.
class PeerConnection {
public:
    // std::invalid_argument for a host that is not IPv4 loopback, std::runtime_error when the connect fails.
    PeerConnection(const std::string& host, int port);
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    void write(const Bytes& bytes);
    // The local end's port, which the node logs as the remote address of this connection.
    int localPort() const;
    // What arrived within the time (empty when nothing came); nullopt once the node closed.
    std::optional<Bytes> read(std::chrono::milliseconds wait);

private:
    int fd_ = -1;
};

// A peer of one node over one connection: frames messages out, decodes what comes back and walks through the
// handshake as the dialling side. Not thread-safe; one thread drives it.
class PeerClient {
public:
    // What the client reports as it goes, for programs that print a transcript; either may be empty.
    struct Trace {
        std::function<void(const Message&)> received;
        std::function<void(const std::string&)> note;  // "closed", "error ...", "sent ...", "challenge ..."
    };
    using Wanted = std::function<bool(const Message&)>;

    PeerClient(const std::string& host, int port, const std::string& protocolVersion, int64_t expiryMillis,
               Trace trace = {});

    const MessageEncoder& encoder() const { return *encoder_; }
    // Writes bytes as they are (frames encoded earlier, or anything else).
    void write(const Bytes& bytes) { connection_.write(bytes); }
    void send(const Message& message) { connection_.write(encoder_->encodeFrame(message)); }
    // Reads until a message `wanted` accepts arrives (returned), the time is up or the node closes (null).
    std::unique_ptr<Message> receive(std::chrono::milliseconds wait, const Wanted& wanted);
    bool open() const { return open_; }
    int localPort() const { return connection_.localPort(); }

    struct Handshake {
        bool challengeVerified = false;
        std::unique_ptr<Message> response;  // the GreetingResponseMessage; null when none came in time
    };
    // Greets with `key`'s uid, a fresh nonce and `digest`, checks the challenge, answers with the proof and waits
    // for the response, allowing `wait` for each of the two replies.
    Handshake handshake(const ChainSpec& chain, const ECKey& key, const std::string& digest, int32_t externalPort,
                        std::chrono::milliseconds wait);

private:
    void note(const std::string& line) const {
        if (trace_.note) trace_.note(line);
    }

    Trace trace_;
    Clock clock_;
    std::shared_ptr<const MessageEncoder> encoder_;
    MessageCodec codec_;
    PeerConnection connection_;
    bool open_ = true;
};

}  // namespace velmora::test
