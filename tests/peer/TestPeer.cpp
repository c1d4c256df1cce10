// A scripted peer for the system tests: dials one node on loopback, optionally completes the handshake with its
// own key, sends chosen messages or raw bytes, and prints every message it receives, one line each.
//
// Options are settings overrides like the node's, so the same --consensus.* and --node.* keys give the peer the
// node's protocol version, network id and chain-spec digest:
//   --peer.port=N                 the node's node.port (required)
//   --peer.host=127.0.0.1         loopback only
//   --peer.secret=HEX             the peer's node key (required unless --peer.handshake=false)
//   --peer.genesis-hash=HEX       the node's genesis hash, for the chain-spec digest
//   --peer.chain-spec-digest=HEX  sent instead of the computed digest
//   --peer.external-port=N        the port the greeting announces (default 1)
//   --peer.handshake=true|false   greet, answer the challenge with a proof and wait for the response
//   --peer.transfer=SECRET,TO,AMOUNT,FEE,NONCE   a signed transfer sent after the handshake
//   --peer.raw=HEX                bytes written as they are
//   --peer.listen-ms=N            how long to keep reading after the last write (default 1000)
//   --peer.describe-key=SECRET    prints "key <public key hex> <address>" and dials nothing (tests build genesis
//                                 anchors and wallets from keys they control)
// Output lines: "connected", "received <Kind> <details>", "challenge verified|refused", "sent <Kind> <detail>",
// "closed", "error <text>". Exit code 0 once connected, 1 when the node cannot be reached or an option is wrong.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/enum/MessageType.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/model/message/ProofMessage.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/handler/network/codec/MessageDecoder.h"
#include "velmora/network/handler/network/codec/MessageEncoder.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/HandshakeAuth.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

class Connection {
public:
    Connection(const std::string& host, int port) {
        in_addr address{};
        if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
            throw std::invalid_argument("not an IPv4 address: " + host);
        if ((ntohl(address.s_addr) >> 24) != 127) throw std::invalid_argument("only loopback addresses are dialled");
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        target.sin_addr = address;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
        }
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("write failed");
            done += static_cast<std::size_t>(n);
        }
    }
    // Up to `limit` bytes within the time; empty when nothing came; nullopt once the node closed.
    std::optional<Bytes> read(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (ready <= 0) return Bytes{};
        Bytes buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

private:
    int fd_ = -1;
};

std::string describe(const Message& message) {
    if (auto* m = dynamic_cast<const GreetingResponseMessage*>(&message)) {
        std::string nodes;
        for (const auto& info : m->getNodesInfo()) {
            if (!nodes.empty()) nodes += ",";
            nodes +=
                info.getUid() + "@" + info.getAddress().getHost() + ":" + std::to_string(info.getAddress().getPort());
        }
        return "GreetingResponseMessage uid=" + m->getUid() + " accepted=" + (m->getAccepted() ? "true" : "false") +
               " externalHost=" + m->getExternalHost() + " nodes=" + nodes;
    }
    if (auto* m = dynamic_cast<const ChallengeMessage*>(&message)) return "ChallengeMessage uid=" + m->getUid();
    if (auto* m = dynamic_cast<const NewClient*>(&message)) {
        const auto& info = m->getNodeInfo();
        return "NewClient " + info.getUid() + "@" + info.getAddress().getHost() + ":" +
               std::to_string(info.getAddress().getPort());
    }
    return std::string(toString(MessageType::get(message)));
}

int run(int argc, const char* const* argv) {
    const Settings settings = Settings::fromProcess(argc, argv);
    if (auto secret = settings.getText("peer.describe-key")) {
        const ECKey key(ByteUtils::fromHexString(*secret));
        std::cout << "key " << ByteUtils::toHexString(key.getPublic()) << " " << key.getAddress() << std::endl;
        return 0;
    }
    const NodeProperties node = NodeProperties::fromSettings(settings);
    const ConsensusProperties consensus = ConsensusProperties::fromSettings(settings);
    const auto text = [&](const char* key, std::string fallback) { return settings.getText(key).value_or(fallback); };
    const int port = std::stoi(text("peer.port", "0"));
    const bool handshake = text("peer.handshake", "true") == "true";
    const auto listen = std::chrono::milliseconds(std::stoll(text("peer.listen-ms", "1000")));
    const ChainSpec chain(consensus.getNetworkId());
    Clock clock;
    const auto encoder = std::make_shared<const MessageEncoder>(node.getProtocolVersion(), clock);
    MessageCodec codec(MessageDecoder(node.getProtocolVersion(), node.getExpiry(), clock), encoder);

    Connection connection(text("peer.host", "127.0.0.1"), port);
    std::cout << "connected" << std::endl;
    bool open = true;
    // Reads until the wanted kind arrives (or, without one, until the time is up); prints everything read.
    const auto receive = [&](std::chrono::milliseconds wait, auto&& wanted) -> std::unique_ptr<Message> {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (open && std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto bytes = connection.read(std::max(left, std::chrono::milliseconds(1)));
            if (!bytes) {
                std::cout << "closed" << std::endl;
                open = false;
                break;
            }
            auto received = codec.receive(*bytes);
            std::unique_ptr<Message> found;
            for (auto& message : received.messages) {
                std::cout << "received " << describe(*message) << std::endl;
                if (!found && wanted(*message)) found = std::move(message);
            }
            if (received.error) std::cout << "error " << received.error->what() << std::endl;
            if (found) return found;
        }
        return nullptr;
    };
    const auto none = [](const Message&) { return false; };

    if (handshake) {
        const ECKey key(ByteUtils::fromHexString(text("peer.secret", "")));
        const std::string uid = ByteUtils::toHexString(key.getPublic());
        std::string digest = text("peer.chain-spec-digest", "");
        if (digest.empty()) digest = consensus.chainSpecDigest(text("peer.genesis-hash", ""));
        const std::string nonce = HandshakeAuth::newNonce();
        const GreetingMessage greeting(std::stoi(text("peer.external-port", "1")), uid, nonce, digest);
        connection.write(encoder->encodeFrame(greeting));
        std::cout << "sent GreetingMessage " << uid << " " << digest << std::endl;
        auto challenge = receive(std::chrono::seconds(10),
                                 [](const Message& m) { return dynamic_cast<const ChallengeMessage*>(&m) != nullptr; });
        if (challenge) {
            const auto& c = static_cast<const ChallengeMessage&>(*challenge);
            const bool verified = HandshakeAuth::verify(chain, nonce, c.getSignature(), c.getUid());
            std::cout << "challenge " << (verified ? "verified" : "refused") << std::endl;
            const ProofMessage proof(HandshakeAuth::proof(chain, c.getNonce(), key.getPrivate()));
            connection.write(encoder->encodeFrame(proof));
            std::cout << "sent ProofMessage" << std::endl;
            receive(std::chrono::seconds(10),
                    [](const Message& m) { return dynamic_cast<const GreetingResponseMessage*>(&m) != nullptr; });
        }
    }

    if (auto transfer = settings.getText("peer.transfer"); transfer && open) {
        const auto parts = split(*transfer, ',');
        if (parts.size() != 5) throw std::invalid_argument("peer.transfer takes SECRET,TO,AMOUNT,FEE,NONCE");
        const ECKey sender(ByteUtils::fromHexString(parts[0]));
        UnconfirmedTransferTx tx(Clock::systemMillis(), Decimal::parse(parts[3]), sender.getAddress(), "", "",
                                 ByteUtils::toHexString(sender.getPublic()), Decimal::parse(parts[2]), parts[1]);
        tx.setNonce(std::stoll(parts[4]));
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chain)));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), sender.getPrivate()));
        connection.write(encoder->encodeFrame(*MessageUtil::ofUTx(tx)));
        std::cout << "sent TransferTransactionMessage " << tx.getHash() << std::endl;
    }
    if (auto raw = settings.getText("peer.raw"); raw && open) {
        connection.write(ByteUtils::fromHexString(*raw));
        std::cout << "sent raw " << raw->size() / 2 << " bytes" << std::endl;
    }
    receive(listen, none);
    return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    try {
        return velmora::run(argc, argv);
    } catch (const std::exception& e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
