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
//   --peer.equivocate=SECRET      holding a producer's key: for each proposal of that producer that arrives, signs
//                                 a second one for the same slot (same body, timestamp one millisecond later, so
//                                 another hash) and sends it on every connection; reads for listen-ms in all
//   --peer.more-ports=N,N,...     further nodes dialled and greeted like the first (used with peer.equivocate)
//   --peer.describe-key=SECRET    prints "key <public key hex> <address>" and dials nothing (tests build genesis
//                                 anchors and wallets from keys they control)
//   --peer.sign-transfer=SECRET,TO,AMOUNT,FEE,NONCE   prints "transfer <signed API request body>" and dials
//                                 nothing (the body a wallet submits over the APIs)
//   --peer.stdin=true             dials nothing; answers each line of standard input with one line, until its end:
//                                 "describe SECRET" with the key line, "sign SECRET,TO,AMOUNT,FEE,NONCE" with the
//                                 transfer line (signed when the line is read), anything else with "error <text>"
//                                 (a load generator signs thousands of transfers without a process for each)
// Output lines: "connected", "received <Kind> <details>", "sent PendingBlockMessage <forged hash> for <honest hash>",
// "challenge verified|refused", "sent <Kind> <detail>", "closed", "error <text>". Exit code 0 once connected, 1 when
// the node cannot be reached or an option is wrong.

#include <algorithm>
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
#include "velmora/entity/block/Block.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/enum/MessageType.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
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

// A transfer signed now from SECRET,TO,AMOUNT,FEE,NONCE on the chain.
UnconfirmedTransferTx signedTransfer(const std::string& spec, const ChainSpec& chain) {
    const auto parts = split(spec, ',');
    if (parts.size() != 5) throw std::invalid_argument("a transfer takes SECRET,TO,AMOUNT,FEE,NONCE");
    const ECKey sender(ByteUtils::fromHexString(parts[0]));
    UnconfirmedTransferTx tx(Clock::systemMillis(), Decimal::parse(parts[3]), sender.getAddress(), "", "",
                             ByteUtils::toHexString(sender.getPublic()), Decimal::parse(parts[2]), parts[1]);
    tx.setNonce(std::stoll(parts[4]));
    tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chain)));
    tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), sender.getPrivate()));
    return tx;
}

std::string keyLine(const std::string& secret) {
    const ECKey key(ByteUtils::fromHexString(secret));
    return "key " + ByteUtils::toHexString(key.getPublic()) + " " + key.getAddress();
}

std::string transferLine(const std::string& spec, const ChainSpec& chain) {
    const UnconfirmedTransferTx tx = signedTransfer(spec, chain);
    const Json body = Json::object({{"timestamp", Json::number(tx.getTimestamp())},
                                    {"fee", Json::number(tx.getFee().toString())},
                                    {"nonce", Json::number(tx.getNonce())},
                                    {"hash", Json::string(tx.getHash())},
                                    {"senderAddress", Json::string(tx.getSenderAddress())},
                                    {"senderSignature", Json::string(tx.getSignature())},
                                    {"senderPublicKey", Json::string(tx.getPublicKey())},
                                    {"amount", Json::number(tx.getAmount().toString())},
                                    {"recipientAddress", Json::string(*tx.getRecipientAddress())}});
    return "transfer " + body.write();
}

// One answer line per command line; a bad line is answered with its error and the next one is read.
void answerCommands(std::istream& in, const ChainSpec& chain) {
    std::string line;
    while (std::getline(in, line)) {
        try {
            if (line.starts_with("describe ")) {
                std::cout << keyLine(line.substr(9)) << std::endl;
            } else if (line.starts_with("sign ")) {
                std::cout << transferLine(line.substr(5), chain) << std::endl;
            } else {
                throw std::invalid_argument("expected \"describe SECRET\" or \"sign SECRET,TO,AMOUNT,FEE,NONCE\"");
            }
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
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
    if (auto* m = dynamic_cast<const BlockApprovalMessage*>(&message)) {
        return "BlockApprovalMessage stage=" + std::to_string(m->getStageId()) +
               " slot=" + std::to_string(m->getSlot()) + " hash=" + m->getHash() + " key=" + m->getPublicKey();
    }
    if (auto* m = dynamic_cast<const PendingBlockMessage*>(&message)) {
        return "PendingBlockMessage height=" + std::to_string(m->getHeight()) + " hash=" + m->getHash() +
               " key=" + m->getPublicKey();
    }
    return std::string(toString(MessageType::get(message)));
}

// The producer's second proposal for the slot of `honest`: the same body a millisecond later, hashed and signed
// again, so it passes every check the honest one passes but names another block.
PendingBlockMessage secondProposal(const PendingBlockMessage& honest, const ECKey& producer) {
    PendingBlockMessage forged(honest);
    forged.setTimestamp(honest.getTimestamp() + 1);
    forged.setHash(
        Block::generateHash(forged.getTimestamp(), forged.getHeight(), forged.getPreviousHash(), forged.getPublicKey(),
                            MainBlock::payloadOf(forged.getTransactionMerkleHash(), forged.getStateMerkleHash(),
                                                 forged.getReceiptMerkleHash())));
    forged.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(forged.getHash()), producer.getPrivate()));
    return forged;
}

// Reads all connections in turn for `listen`; every new proposal of the producer is answered with a second one
// on every connection.
void equivocate(std::vector<std::unique_ptr<test::PeerClient>>& peers, const ECKey& producer,
                std::chrono::milliseconds listen) {
    const std::string producerKey = ByteUtils::toHexString(producer.getPublic());
    std::vector<std::string> answered;
    const auto deadline = std::chrono::steady_clock::now() + listen;
    const auto isOwnProposal = [&](const Message& message) {
        auto* m = dynamic_cast<const PendingBlockMessage*>(&message);
        return m != nullptr && m->getPublicKey() == producerKey;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        bool anyOpen = false;
        for (auto& peer : peers) {
            if (!peer->open()) continue;
            anyOpen = true;
            const auto message = peer->receive(std::chrono::milliseconds(20), isOwnProposal);
            if (!message) continue;
            const auto& honest = static_cast<const PendingBlockMessage&>(*message);
            if (std::ranges::find(answered, honest.getHash()) != answered.end()) continue;
            const PendingBlockMessage forged = secondProposal(honest, producer);
            answered.push_back(honest.getHash());
            answered.push_back(forged.getHash());
            for (auto& target : peers) {
                if (target->open()) target->send(forged);
            }
            std::cout << "sent PendingBlockMessage " << forged.getHash() << " for " << honest.getHash() << std::endl;
        }
        if (!anyOpen) return;
    }
}

int run(int argc, const char* const* argv) {
    const Settings settings = Settings::fromProcess(argc, argv);
    if (auto secret = settings.getText("peer.describe-key")) {
        std::cout << keyLine(*secret) << std::endl;
        return 0;
    }
    const NodeProperties node = NodeProperties::fromSettings(settings);
    const ConsensusProperties consensus = ConsensusProperties::fromSettings(settings);
    if (auto spec = settings.getText("peer.sign-transfer")) {
        std::cout << transferLine(*spec, ChainSpec(consensus.getNetworkId())) << std::endl;
        return 0;
    }
    if (settings.getText("peer.stdin").value_or("false") == "true") {
        answerCommands(std::cin, ChainSpec(consensus.getNetworkId()));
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
    std::vector<int> ports{port};
    if (auto more = settings.getText("peer.more-ports")) {
        for (const std::string& extra : split(*more, ',')) ports.push_back(std::stoi(extra));
    }
    std::vector<std::unique_ptr<test::PeerClient>> peers;
    for (const int target : ports) {
        peers.push_back(std::make_unique<test::PeerClient>(text("peer.host", "127.0.0.1"), target,
                                                           node.getProtocolVersion(), node.getExpiry(), trace));
        std::cout << "connected" << std::endl;
        if (handshake) {
            const ECKey key(ByteUtils::fromHexString(text("peer.secret", "")));
            std::string digest = text("peer.chain-spec-digest", "");
            if (digest.empty()) digest = consensus.chainSpecDigest(text("peer.genesis-hash", ""));
            peers.back()->handshake(chain, key, digest, std::stoi(text("peer.external-port", "1")),
                                    std::chrono::seconds(10));
        }
    }
    test::PeerClient& peer = *peers.front();
    if (auto secret = settings.getText("peer.equivocate")) {
        equivocate(peers, ECKey(ByteUtils::fromHexString(*secret)), listen);
        return 0;
    }

    if (auto transfer = settings.getText("peer.transfer"); transfer && peer.open()) {
        const UnconfirmedTransferTx tx = signedTransfer(*transfer, chain);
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
