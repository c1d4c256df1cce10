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
//   --peer.slashing-reports=REPORTER,OFFENDER,SLOT,STAGE,HASH_A,HASH_B,NONCE;...  slashing reports sent after the
//                                 handshake on every connection: signed with the REPORTER secret, the evidence two
//                                 votes signed with the OFFENDER secret at SLOT and STAGE for the two hashes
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
// Byzantine cases, after the handshake (or without it, with --peer.handshake=false), in this order:
//   --peer.frames=CODE:HEX;...    frames with this peer's header (protocol version, send time now) and the type code
//                                 CODE (-128..255), followed by the bytes HEX as they are
//   --peer.greetings=N            up to N greetings from one fresh key, never reading; ends when the node closes,
//                                 else waits listen-ms
//   --peer.flood-transfers=SECRET,TO,N   N transfers from SECRET, each signed by another key, in one write
//   --peer.epoch-responses=N,BLOCKS,KEY  N epoch answers naming KEY as their promoter, each with a made-up epoch
//                                 genesis block and BLOCKS made-up main blocks, one every 200 ms
//   --peer.replay=CAPTURE_MS,WAIT_MS,SHIFT   keeps the votes and certificates that arrive for CAPTURE_MS, waits
//                                 WAIT_MS, then sends them back with their slots moved by SHIFT (heartbeats keep
//                                 the connection up meanwhile)
//   --peer.sign-votes=SECRET,OFFSET,...  with peer.replay: PREPARE votes signed with SECRET for the newest captured
//                                 vote's hash, at that vote's slot plus each OFFSET
//   --peer.flood-handshakes=N,greet|prove  N more connections, each greeting with a fresh key of its own; "prove"
//                                 also completes each handshake; during listen-ms it counts which ones the node closes
// Output lines: "connected", "local port <port>", "received <Kind> <details>", "sent PendingBlockMessage <forged hash>
// for <honest hash>", "challenge verified|refused", "sent <Kind> <detail>", "closed", "error <text>". Exit code 0 once
// connected, 1 when the node cannot be reached or an option is wrong. The byzantine options add "sent <count> <what>",
// "replayed <votes> votes and <certificates> certificates shifted by <slots> slots", and "flood <n> connections:
// <accepted> accepted, <refused> refused, <closed> closed by the node".

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/peer/PeerClient.h"
#include "velmora/entity/block/Block.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/enum/MessageType.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/HandshakeAuth.h"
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

// A slashing report from REPORTER,OFFENDER,SLOT,STAGE,HASH_A,HASH_B,NONCE on the chain, fee 0, signed now; the
// offender's two votes are signed with its own key, as the offender would sign them.
UnconfirmedSlashingTx signedReport(const std::string& spec, const ChainSpec& chain) {
    const auto parts = split(spec, ',');
    if (parts.size() != 7) {
        throw std::invalid_argument("a slashing report takes REPORTER,OFFENDER,SLOT,STAGE,HASH_A,HASH_B,NONCE");
    }
    const ECKey reporter(ByteUtils::fromHexString(parts[0]));
    const ECKey offender(ByteUtils::fromHexString(parts[1]));
    const std::string offenderKey = ByteUtils::toHexString(offender.getPublic());
    const int64_t slot = std::stoll(parts[2]);
    const int32_t stage = std::stoi(parts[3]);
    const auto vote = [&](const std::string& hash) {
        return SignatureUtils::sign(EquivocationProof::voteDigest(stage, hash, offenderKey, slot),
                                    offender.getPrivate());
    };
    UnconfirmedSlashingTx tx(Clock::systemMillis(), Decimal::parse("0"), reporter.getAddress(), "", "",
                             ByteUtils::toHexString(reporter.getPublic()), offenderKey, slot, stage, parts[4],
                             vote(parts[4]), parts[5], vote(parts[5]));
    tx.setNonce(std::stoll(parts[6]));
    tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chain)));
    tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), reporter.getPrivate()));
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

// A frame with this peer's header and any type code, followed by `fields` as they are.
Bytes frameOf(const std::string& protocolVersion, int code, const Bytes& fields) {
    ByteBuffer body;
    ByteBufferExt::writeString(body, protocolVersion);
    body.writeInt64(Clock::systemMillis());
    body.writeInt8(static_cast<int8_t>(code));
    body.writeBytes(fields);
    ByteBuffer frame;
    frame.writeInt32(static_cast<int32_t>(body.written().size()));
    frame.writeBytes(body.written());
    return frame.release();
}

// N transfers whose signatures are another key's: well formed, but every one breaks the intake's signature check.
Bytes badlySignedTransfers(const std::string& spec, const ChainSpec& chain, const MessageEncoder& encoder) {
    const auto parts = split(spec, ',');
    if (parts.size() != 3) throw std::invalid_argument("peer.flood-transfers takes SECRET,TO,N");
    const ECKey sender(ByteUtils::fromHexString(parts[0]));
    const ECKey other(ByteUtils::fromHexString(HandshakeAuth::newNonce()));
    const int64_t count = std::stoll(parts[2]);
    Bytes frames;
    for (int64_t nonce = 0; nonce < count; ++nonce) {
        UnconfirmedTransferTx tx(Clock::systemMillis(), Decimal::parse("0.01"), sender.getAddress(), "", "",
                                 ByteUtils::toHexString(sender.getPublic()), Decimal::parse("1"), parts[1]);
        tx.setNonce(nonce);
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chain)));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), other.getPrivate()));
        const Bytes frame = encoder.encodeFrame(*MessageUtil::ofUTx(tx));
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    return frames;
}

// An epoch answer that no producer sent: a made-up genesis block and `blocks` made-up main blocks above it.
EpochResponseMessage forgedEpochResponse(const std::string& promoterKey, int64_t blocks, int64_t salt) {
    const auto fakeHash = [salt](int64_t height) {
        return HashUtils::doubleSha256Hex(asBytes("forged " + std::to_string(salt) + " " + std::to_string(height)));
    };
    GenesisBlockMessage genesis(100, fakeHash(99), Clock::systemMillis(), fakeHash(100), "", "", 9, {promoterKey}, 1);
    std::vector<MainBlockMessage> mainBlocks;
    for (int64_t height = 101; height <= 100 + blocks; ++height) {
        mainBlocks.emplace_back(
            height, fakeHash(height - 1), Clock::systemMillis(), fakeHash(height), "MEUCIQ==", promoterKey,
            fakeHash(-1), fakeHash(-2), fakeHash(-3), std::vector<RewardTransactionMessage>{},
            std::vector<PromoterTransactionMessage>{}, std::vector<ExitPromoterTransactionMessage>{},
            std::vector<TransferTransactionMessage>{}, std::vector<SlashingTransactionMessage>{},
            std::vector<PromoterStateMessage>{}, std::vector<AccountStateMessage>{}, std::vector<ReceiptMessage>{});
    }
    return EpochResponseMessage(promoterKey, true, std::move(genesis), std::move(mainBlocks));
}

// Reads for `wait`, writing a heartbeat every few seconds so that the node's idle rule keeps the connection.
void keepReading(test::PeerClient& peer, std::chrono::milliseconds wait, const test::PeerClient::Wanted& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (peer.open()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        peer.receive(std::min(left, std::chrono::milliseconds(4000)), wanted);
        if (peer.open()) peer.send(HeartBeatMessage());
    }
}

// Keeps what consensus traffic arrives, then sends it back later, its slots moved by `shift` (which breaks the
// votes' signatures unless it is 0); then the votes that `signVotes` asks for.
void replay(test::PeerClient& peer, const std::string& spec, const std::optional<std::string>& signVotes) {
    const auto parts = split(spec, ',');
    if (parts.size() != 3) throw std::invalid_argument("peer.replay takes CAPTURE_MS,WAIT_MS,SHIFT");
    std::vector<BlockApprovalMessage> votes;
    std::vector<QuorumCertificateMessage> certificates;
    keepReading(peer, std::chrono::milliseconds(std::stoll(parts[0])), [&](const Message& message) {
        if (auto* vote = dynamic_cast<const BlockApprovalMessage*>(&message)) votes.push_back(*vote);
        if (auto* certificate = dynamic_cast<const QuorumCertificateMessage*>(&message)) {
            certificates.push_back(*certificate);
        }
        return false;
    });
    keepReading(peer, std::chrono::milliseconds(std::stoll(parts[1])), {});
    const int64_t shift = std::stoll(parts[2]);
    for (BlockApprovalMessage vote : votes) {
        vote.setSlot(vote.getSlot() + shift);
        if (peer.open()) peer.send(vote);
    }
    for (QuorumCertificateMessage certificate : certificates) {
        certificate.setSlot(certificate.getSlot() + shift);
        if (peer.open()) peer.send(certificate);
    }
    std::cout << "replayed " << votes.size() << " votes and " << certificates.size() << " certificates shifted by "
              << shift << " slots" << std::endl;
    if (!signVotes || votes.empty()) return;
    const auto offsets = split(*signVotes, ',');
    const ECKey voter(ByteUtils::fromHexString(offsets.at(0)));
    const BlockApprovalMessage& newest = votes.back();
    for (std::size_t i = 1; i < offsets.size() && peer.open(); ++i) {
        BlockApprovalMessage vote(2, newest.getHash(), ByteUtils::toHexString(voter.getPublic()),
                                  newest.getSlot() + std::stoll(offsets[i]));
        vote.setSignature(SignatureUtils::sign(HashUtils::sha256(vote.getBytes()), voter.getPrivate()));
        peer.send(vote);
        std::cout << "sent BlockApprovalMessage stage=2 slot=" << vote.getSlot() << std::endl;
    }
}

// `count` more connections from fresh keys; `prove` completes each handshake, otherwise each only greets. Then
// reads all of them for `listen` and tells how many the node closed.
void floodHandshakes(const std::string& spec, const std::function<std::unique_ptr<test::PeerClient>()>& dial,
                     const ChainSpec& chain, const std::string& digest, std::chrono::milliseconds listen) {
    const auto parts = split(spec, ',');
    if (parts.size() != 2 || (parts[1] != "greet" && parts[1] != "prove")) {
        throw std::invalid_argument("peer.flood-handshakes takes N,greet|prove");
    }
    const int64_t count = std::stoll(parts[0]);
    std::vector<std::unique_ptr<test::PeerClient>> peers;
    // Every few seconds a heartbeat on each connection, so that only the node's own rules close them, not the idle
    // rule while a slow run is still dialling the rest.
    auto lastBeat = std::chrono::steady_clock::now();
    const auto beat = [&] {
        if (std::chrono::steady_clock::now() - lastBeat < std::chrono::seconds(4)) return;
        lastBeat = std::chrono::steady_clock::now();
        for (auto& peer : peers) {
            if (peer->open()) peer->send(HeartBeatMessage());
        }
    };
    int64_t accepted = 0;
    int64_t refused = 0;
    for (int64_t i = 0; i < count; ++i) {
        beat();
        peers.push_back(dial());
        test::PeerClient& peer = *peers.back();
        const ECKey key(ByteUtils::fromHexString(HandshakeAuth::newNonce()));
        if (parts[1] == "greet") {
            peer.send(GreetingMessage(1, ByteUtils::toHexString(key.getPublic()), HandshakeAuth::newNonce(), digest));
            continue;
        }
        const auto outcome = peer.handshake(chain, key, digest, 1, std::chrono::seconds(5));
        if (const auto* response = dynamic_cast<const GreetingResponseMessage*>(outcome.response.get())) {
            ++(response->getAccepted() ? accepted : refused);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + listen;
    while (std::chrono::steady_clock::now() < deadline) {
        beat();
        bool anyOpen = false;
        for (auto& peer : peers) {
            if (!peer->open()) continue;
            anyOpen = true;
            peer->receive(std::chrono::milliseconds(5), {});
        }
        if (!anyOpen) break;
    }
    const auto closed = std::ranges::count_if(peers, [](const auto& peer) { return !peer->open(); });
    std::cout << "flood " << count << " connections: " << accepted << " accepted, " << refused << " refused, " << closed
              << " closed by the node" << std::endl;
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
    if (auto* m = dynamic_cast<const QuorumCertificateMessage*>(&message)) {
        return "QuorumCertificateMessage stage=" + std::to_string(m->getStageId()) +
               " slot=" + std::to_string(m->getSlot()) + " hash=" + m->getHash() +
               " signers=" + std::to_string(m->getPublicKeys().size());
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
    std::string digest = text("peer.chain-spec-digest", "");
    if (digest.empty()) digest = consensus.chainSpecDigest(text("peer.genesis-hash", ""));
    const auto dial = [&](int target) {
        auto client = std::make_unique<test::PeerClient>(text("peer.host", "127.0.0.1"), target,
                                                         node.getProtocolVersion(), node.getExpiry(), trace);
        std::cout << "connected" << std::endl;
        std::cout << "local port " << client->localPort() << std::endl;
        return client;
    };
    std::vector<std::unique_ptr<test::PeerClient>> peers;
    for (const int target : ports) {
        peers.push_back(dial(target));
        if (handshake) {
            const ECKey key(ByteUtils::fromHexString(text("peer.secret", "")));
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
    if (auto reports = settings.getText("peer.slashing-reports"); reports && peer.open()) {
        for (const std::string& spec : split(*reports, ';')) {
            const UnconfirmedSlashingTx tx = signedReport(spec, chain);
            for (auto& target : peers) {
                if (target->open()) target->send(*MessageUtil::ofUTx(tx));
            }
            std::cout << "sent SlashingTransactionMessage " << tx.getHash() << std::endl;
        }
    }
    if (auto requests = settings.getText("peer.epoch-requests"); requests && peer.open()) {
        for (const std::string& request : split(*requests, ';')) {
            const auto parts = split(request, ',');
            if (parts.size() != 3) throw std::invalid_argument("peer.epoch-requests takes EPOCH,MODE,BEFORE;...");
            peer.send(EpochRequestMessage(std::stoll(parts[0]), SyncMode::valueOf(parts[1]), std::stoll(parts[2])));
            std::cout << "sent EpochRequestMessage " << request << std::endl;
        }
    }
    if (auto frames = settings.getText("peer.frames"); frames && peer.open()) {
        for (const std::string& frame : split(*frames, ';')) {
            const auto colon = frame.find(':');
            if (colon == std::string::npos) throw std::invalid_argument("peer.frames takes CODE:HEX;...");
            const int code = std::stoi(frame.substr(0, colon));
            peer.write(frameOf(node.getProtocolVersion(), code, ByteUtils::fromHexString(frame.substr(colon + 1))));
            std::cout << "sent frame " << code << std::endl;
        }
    }
    if (auto raw = settings.getText("peer.raw"); raw && peer.open()) {
        peer.write(ByteUtils::fromHexString(*raw));
        std::cout << "sent raw " << raw->size() / 2 << " bytes" << std::endl;
    }
    if (auto greetings = settings.getText("peer.greetings"); greetings && peer.open()) {
        const ECKey key(ByteUtils::fromHexString(HandshakeAuth::newNonce()));
        const GreetingMessage greeting(1, ByteUtils::toHexString(key.getPublic()), HandshakeAuth::newNonce(), digest);
        const int64_t count = std::stoll(*greetings);
        // Stamped an hour ahead: the age rule never drops a future send time, so a loaded node that reads them
        // long after they were written still answers every one. A node that closes the connection ends the run:
        // how many it took before that depends on its speed, not on N.
        Clock ahead;
        ahead.setSource([] { return Clock::systemMillis() + 3600000; });
        const MessageEncoder encoder(peer.encoder().getProtocolVersion(), ahead);
        const Bytes frame = encoder.encodeFrame(greeting);
        Bytes batch;
        for (int i = 0; i < 1000; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
        int64_t sent = 0;
        try {
            for (; sent + 1000 <= count; sent += 1000) peer.write(batch);
            for (; sent < count; ++sent) peer.write(frame);
        } catch (const std::runtime_error&) {
            std::cout << "closed after " << sent << " GreetingMessage" << std::endl;
            return 0;
        }
        std::cout << "sent " << count << " GreetingMessage" << std::endl;
        std::this_thread::sleep_for(listen);
        return 0;
    }
    if (auto flood = settings.getText("peer.flood-transfers"); flood && peer.open()) {
        const Bytes frames = badlySignedTransfers(*flood, chain, peer.encoder());
        peer.write(frames);
        std::cout << "sent " << split(*flood, ',').at(2) << " TransferTransactionMessage with bad signatures"
                  << std::endl;
    }
    if (auto answers = settings.getText("peer.epoch-responses"); answers && peer.open()) {
        const auto parts = split(*answers, ',');
        if (parts.size() != 3) throw std::invalid_argument("peer.epoch-responses takes N,BLOCKS,KEY");
        const int64_t count = std::stoll(parts[0]);
        // Spread over a few seconds, so that some arrive while the node's catch-up runs.
        for (int64_t i = 0; i < count && peer.open(); ++i) {
            peer.send(forgedEpochResponse(parts[2], std::stoll(parts[1]), i));
            peer.receive(std::chrono::milliseconds(200), {});
        }
        std::cout << "sent " << count << " EpochResponseMessage" << std::endl;
    }
    if (auto spec = settings.getText("peer.replay"); spec && peer.open()) {
        replay(peer, *spec, settings.getText("peer.sign-votes"));
    }
    if (auto flood = settings.getText("peer.flood-handshakes")) {
        floodHandshakes(
            *flood, [&] { return dial(port); }, chain, digest, listen);
        return 0;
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
