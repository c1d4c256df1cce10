/*
 * Drives one end of a peer connection over blocking loopback TCP. PeerConnection moves raw bytes,
 * and PeerClient puts the codec on top: receive feeds each chunk to it and hands back the first
 * message the caller's predicate accepts. The handshake is a fixed exchange built on send and
 * receive: greeting out, challenge in, proof out, response in. Once a read reports the end of the
 * stream, open_ turns false and later receive calls return null at once.
 */
#include "support/peer/PeerClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/ProofMessage.h"
#include "velmora/network/handler/network/codec/MessageDecoder.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HandshakeAuth.h"

namespace velmora::test {

PeerConnection::PeerConnection(const std::string& host, int port) {
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) throw std::invalid_argument("not an IPv4 address: " + host);
    if ((ntohl(address.s_addr) >> 24) != 127) throw std::invalid_argument("only loopback addresses are dialled");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = address;
    // A constructor that throws gets no destructor call, so the descriptor is closed here first.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
    }
}

PeerConnection::~PeerConnection() { ::close(fd_); }

int PeerConnection::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

void PeerConnection::write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(n);
    }
}

std::optional<Bytes> PeerConnection::read(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    // A timeout and a failed poll both come back as empty bytes, which the caller can tell from
    // the nullopt of a closed connection.
    if (ready <= 0) return Bytes{};
    Bytes buffer(65536);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

PeerClient::PeerClient(const std::string& host, int port, const std::string& protocolVersion, int64_t expiryMillis,
                       Trace trace)
    : trace_(std::move(trace)),
      encoder_(std::make_shared<const MessageEncoder>(protocolVersion, clock_)),
      codec_(MessageDecoder(protocolVersion, expiryMillis, clock_), encoder_),
      connection_(host, port) {}

std::unique_ptr<Message> PeerClient::receive(std::chrono::milliseconds wait, const Wanted& wanted) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + wait;
    while (open_ && SteadyClock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        // A remainder under one millisecond truncates to 0, which would make poll return at once
        // and the loop spin until the deadline.
        auto bytes = connection_.read(std::max(left, std::chrono::milliseconds(1)));
        if (!bytes) {
            note("closed");
            open_ = false;
            break;
        }
        auto received = codec_.receive(*bytes);
        std::unique_ptr<Message> found;
        for (auto& message : received.messages) {
            // The trace sees each message before it may be moved out. Messages in the same chunk
            // after the match go to the trace only and are not kept for the next receive.
            if (trace_.received) trace_.received(*message);
            if (!found && wanted && wanted(*message)) found = std::move(message);
        }
        if (received.error) note(std::string("error ") + received.error->what());
        if (found) return found;
    }
    return nullptr;
}

PeerClient::Handshake PeerClient::handshake(const ChainSpec& chain, const ECKey& key, const std::string& digest,
                                            int32_t externalPort, std::chrono::milliseconds wait) {
    Handshake out;
    const std::string uid = ByteUtils::toHexString(key.getPublic());
    const std::string nonce = HandshakeAuth::newNonce();
    send(GreetingMessage(externalPort, uid, nonce, digest));
    note("sent GreetingMessage " + uid + " " + digest);
    auto challenge =
        receive(wait, [](const Message& m) { return dynamic_cast<const ChallengeMessage*>(&m) != nullptr; });
    // Without a challenge the result keeps its defaults: not verified, null response.
    if (!challenge) return out;
    const auto& c = static_cast<const ChallengeMessage&>(*challenge);
    // The signature is checked against the nonce just sent. The outcome is recorded and noted, and
    // the exchange goes on to the proof either way.
    out.challengeVerified = HandshakeAuth::verify(chain, nonce, c.getSignature(), c.getUid());
    note(std::string("challenge ") + (out.challengeVerified ? "verified" : "refused"));
    send(ProofMessage(HandshakeAuth::proof(chain, c.getNonce(), key.getPrivate())));
    note("sent ProofMessage");
    out.response =
        receive(wait, [](const Message& m) { return dynamic_cast<const GreetingResponseMessage*>(&m) != nullptr; });
    return out;
}

}  // namespace velmora::test
