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
//   --peer.epoch-requests=E,MODE,BEFORE;...  epoch page requests sent after the handshake (MODE FULL or LIGHT)
//   --peer.listen-ms=N            how long to keep reading after the last write (default 1000)
//   --peer.describe-key=SECRET    prints "key <public key hex> <address>" and dials nothing (tests build genesis
//                                 anchors and wallets from keys they control)
//   --peer.sign-transfer=SECRET,TO,AMOUNT,FEE,NONCE   prints "transfer <JSON body>", a transfer signed as a wallet
//                                 submits it to the APIs, and dials nothing
// Output lines: "connected", "received <Kind> <details>", "challenge verified|refused", "sent <Kind> <detail>",
// "closed", "error <text>". Exit code 0 once connected, 1 when the node cannot be reached or an option is wrong.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/peer/PeerClient.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/enum/MessageType.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/Json.h"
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
    if (auto* m = dynamic_cast<const EpochResponseMessage*>(&message)) {
        const auto& blocks = m->getMainBlocks();
        return "EpochResponseMessage promoterKey=" + m->getPromoterKey() +
               " exists=" + (m->getIsEpochExists() ? "true" : "false") +
               " genesis=" + (m->getGenesisBlock() ? std::to_string(m->getGenesisBlock()->getHeight()) : "none") +
               " blocks=" +
               (blocks.empty()
                    ? "none"
                    : std::to_string(blocks.front().getHeight()) + ".." + std::to_string(blocks.back().getHeight()));
    }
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
    if (auto transfer = settings.getText("peer.sign-transfer")) {
        const auto parts = split(*transfer, ',');
        if (parts.size() != 5) throw std::invalid_argument("peer.sign-transfer takes SECRET,TO,AMOUNT,FEE,NONCE");
        const ECKey sender(ByteUtils::fromHexString(parts[0]));
        UnconfirmedTransferTx tx(Clock::systemMillis(), Decimal::parse(parts[3]), sender.getAddress(), "", "",
                                 ByteUtils::toHexString(sender.getPublic()), Decimal::parse(parts[2]), parts[1]);
        tx.setNonce(std::stoll(parts[4]));
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(ChainSpec(consensus.getNetworkId()))));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), sender.getPrivate()));
        const Json body = Json::object({{"timestamp", Json::number(tx.getTimestamp())},
                                        {"fee", Json::number(parts[3])},
                                        {"nonce", Json::number(tx.getNonce())},
                                        {"hash", Json::string(tx.getHash())},
                                        {"senderAddress", Json::string(tx.getSenderAddress())},
                                        {"senderSignature", Json::string(tx.getSignature())},
                                        {"senderPublicKey", Json::string(tx.getPublicKey())},
                                        {"amount", Json::number(parts[2])},
                                        {"recipientAddress", Json::string(parts[1])}});
        std::cout << "transfer " << body.write() << std::endl;
        return 0;
    }
    const auto text = [&](const char* key, std::string fallback) { return settings.getText(key).value_or(fallback); };
    const int port = std::stoi(text("peer.port", "0"));
    const bool handshake = text("peer.handshake", "true") == "true";
    const auto listen = std::chrono::milliseconds(std::stoll(text("peer.listen-ms", "1000")));
    const ChainSpec chain(consensus.getNetworkId());
    test::PeerClient::Trace trace{
        [](const Message& message) { std::cout << "received " << describe(message) << std::endl; },
        [](const std::string& line) { std::cout << line << std::endl; }};
    test::PeerClient peer(text("peer.host", "127.0.0.1"), port, node.getProtocolVersion(), node.getExpiry(),
                          std::move(trace));
    std::cout << "connected" << std::endl;

    if (handshake) {
        const ECKey key(ByteUtils::fromHexString(text("peer.secret", "")));
        std::string digest = text("peer.chain-spec-digest", "");
        if (digest.empty()) digest = consensus.chainSpecDigest(text("peer.genesis-hash", ""));
        peer.handshake(chain, key, digest, std::stoi(text("peer.external-port", "1")), std::chrono::seconds(10));
    }

    if (auto transfer = settings.getText("peer.transfer"); transfer && peer.open()) {
        const auto parts = split(*transfer, ',');
        if (parts.size() != 5) throw std::invalid_argument("peer.transfer takes SECRET,TO,AMOUNT,FEE,NONCE");
        const ECKey sender(ByteUtils::fromHexString(parts[0]));
        UnconfirmedTransferTx tx(Clock::systemMillis(), Decimal::parse(parts[3]), sender.getAddress(), "", "",
                                 ByteUtils::toHexString(sender.getPublic()), Decimal::parse(parts[2]), parts[1]);
        tx.setNonce(std::stoll(parts[4]));
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chain)));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), sender.getPrivate()));
        peer.send(*MessageUtil::ofUTx(tx));
        std::cout << "sent TransferTransactionMessage " << tx.getHash() << std::endl;
    }
    if (auto requests = settings.getText("peer.epoch-requests"); requests && peer.open()) {
        for (const std::string& request : split(*requests, ';')) {
            const auto parts = split(request, ',');
            if (parts.size() != 3) throw std::invalid_argument("peer.epoch-requests takes EPOCH,MODE,BEFORE;...");
            peer.send(EpochRequestMessage(std::stoll(parts[0]), SyncMode::valueOf(parts[1]), std::stoll(parts[2])));
            std::cout << "sent EpochRequestMessage " << request << std::endl;
        }
    }
    if (auto raw = settings.getText("peer.raw"); raw && peer.open()) {
        peer.write(ByteUtils::fromHexString(*raw));
        std::cout << "sent raw " << raw->size() / 2 << " bytes" << std::endl;
    }
    peer.receive(listen, {});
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
