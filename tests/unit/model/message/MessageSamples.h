/*
 * Builds filled messages for tests, along with small helpers that produce the bytes of one field
 * or of a whole message. Where a sample takes a tag, it runs into the text fields, so two samples
 * of one kind can be told apart; fixed numbers keep the output the same from run to run. Larger
 * samples are put together from smaller ones: transactions, states and receipts go into a main
 * block, which in turn goes into the pending block and the epoch response. The hashes and
 * signatures are plain labels, not computed values.
 */
#pragma once

// Filled messages of every kind, for the wire tests.

#include <initializer_list>
#include <string>
#include <vector>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/model/message/GenesisBlockMessage.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/model/message/ProofMessage.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/Decimal.h"

namespace velmora::test {

// Wire bytes of single fields, for spelling out expected encodings.
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes str(const std::string& s) {
    // Goes through ByteBufferExt so that tests need not spell out the string framing a second
    // time.
    ByteBuffer b;
    ByteBufferExt::writeString(b, s);
    return b.release();
}
inline Bytes i32(int32_t v) {
    ByteBuffer b;
    b.writeInt32(v);
    return b.release();
}
inline Bytes i64(int64_t v) {
    ByteBuffer b;
    b.writeInt64(v);
    return b.release();
}

inline Decimal dec(const char* text) { return Decimal::parse(text); }

inline Bytes wireOf(const Message& message) {
    // write is called through the base type, so one helper serves the different kinds of message.
    ByteBuffer buf;
    message.write(buf);
    return buf.release();
}

inline TransferTransactionMessage sampleTransfer(const std::string& tag = "t") {
    // The last text holds C3 A9, one UTF-8 character in two bytes: with tag t it has 6 characters
    // but 7 bytes, which exposes a length counted in characters.
    TransferTransactionMessage m(1700000000001, dec("0.01000000"), "0xsender" + tag, "hash-" + tag, "sig-" + tag,
                                 "02pub" + tag, dec("12.5"), "0xrecipient" + tag, "caf\xC3\xA9 " + tag);
    m.setNonce(7);
    return m;
}

inline PromoterTransactionMessage samplePromoter(const std::string& tag = "p") {
    PromoterTransactionMessage m(1700000000002, dec("0.01"), "0xwallet" + tag, "hash-" + tag, "sig-" + tag,
                                 "02pub" + tag, "03promoter" + tag, dec("25.00"));
    m.setNonce(3);
    return m;
}

inline ExitPromoterTransactionMessage sampleExit(const std::string& tag = "e") {
    ExitPromoterTransactionMessage m(1700000000003, dec("0.02"), "0xwallet" + tag, "hash-" + tag, "sig-" + tag,
                                     "02pub" + tag, "03promoter" + tag);
    m.setNonce(4);
    return m;
}

inline SlashingTransactionMessage sampleSlashing(const std::string& tag = "s") {
    // 123456789012 does not fit 32 bits, so a field cut to that width shows. Two hash and
    // signature pairs follow, lettered A and B to reveal a swap.
    SlashingTransactionMessage m(1700000000004, dec("0"), "0xreporter" + tag, "hash-" + tag, "sig-" + tag,
                                 "02pub" + tag, "03offender" + tag, 123456789012, 2, "hashA-" + tag, "sigA-" + tag,
                                 "hashB-" + tag, "sigB-" + tag);
    m.setNonce(5);
    return m;
}

inline RewardTransactionMessage sampleReward(const std::string& tag = "r") {
    RewardTransactionMessage m(1700000000005, dec("0"), "0xtreasury" + tag, "hash-" + tag, "sig-" + tag, "02pub" + tag,
                               dec("3.25000000"), "0xproducer" + tag);
    m.setNonce(0);
    return m;
}

inline TokenTransactionMessage sampleToken(const std::string& tag = "k") {
    // The large amount is 2^128 - 1, far beyond 64 bits, and the last field is left absent.
    TokenTransactionMessage m(1700000000006, dec("0.05"), "0xissuer" + tag, "hash-" + tag, "sig-" + tag, "02pub" + tag,
                              0, "tok-" + tag, "SYM", "Token " + tag, 18,
                              BigInt("340282366920938463463374607431768211455"), BigInt(1000), std::nullopt);
    m.setNonce(9);
    return m;
}

inline AccountStateMessage sampleAccountState(const std::string& tag = "a") {
    return AccountStateMessage("0xaccount" + tag, "statehash-" + tag, dec("1.50"), 7);
}

inline PromoterStateMessage samplePromoterState(const std::string& tag = "ps") {
    return PromoterStateMessage("03promoter" + tag, "statehash-" + tag, "0xwallet" + tag, 1690000000000);
}

inline TokenStateMessage sampleTokenDefinition(const std::string& tag = "td") {
    // A definition and a holding share one message type: this one has 0 as its third argument,
    // fills the symbol and name and leaves the final amount 0.
    return TokenStateMessage("token:tok-" + tag, "statehash-" + tag, 0, "SYM", "Token", 6, BigInt(1000000), BigInt(250),
                             "0xissuer" + tag, 0);
}

inline TokenStateMessage sampleTokenHolding(const std::string& tag = "tb") {
    // The counterpart with 1 as third argument: the descriptive fields of a definition are empty
    // or 0, and the amount at the end exceeds 64 bits.
    return TokenStateMessage("tokbal:tok-" + tag + ":0xholder", "statehash-" + tag, 1, "", "", 0, 0, 0, "",
                             BigInt("123456789012345678901234567890"));
}

inline ReceiptMessage sampleReceipt(const std::string& tag = "rc") {
    return ReceiptMessage("hash-" + tag, "0000000100ab" + std::string(500, '0'), "receipthash-" + tag);
}

// A main block with at least one element in every list.
inline MainBlockMessage sampleMainBlock(const std::string& tag = "mb") {
    // tag reaches the header texts but not the lists, whose samples use their own tags; blocks
    // tagged m1 and m2 therefore carry equal lists. Where a list has two entries their tags
    // differ, so a changed order shows.
    return MainBlockMessage(42, "prev-" + tag, 1700000001000, "blockhash-" + tag, "blocksig-" + tag, "02producer",
                            "txroot-" + tag, "stateroot-" + tag, "receiptroot-" + tag, {sampleReward()},
                            {samplePromoter(), samplePromoter("p2")}, {sampleExit()},
                            {sampleTransfer(), sampleTransfer("t2")}, {sampleSlashing()}, {samplePromoterState()},
                            {sampleAccountState(), sampleAccountState("b")}, {sampleReceipt()}, {sampleToken()},
                            {sampleTokenDefinition(), sampleTokenHolding()});
}

// The same body as sampleMainBlock under the proposal's kind.
inline PendingBlockMessage samplePendingBlock(const std::string& tag = "mb") {
    return PendingBlockMessage(sampleMainBlock(tag));
}

inline BlockApprovalMessage sampleVote() {
    return BlockApprovalMessage(3, "blockhash", "02voter", 812, "c2lnbmF0dXJl");
}

inline QuorumCertificateMessage sampleCertificate() {
    // Entries pair up by position, 02k1 with sig1, so both lists have three. The block hash and
    // the 812 are those of sampleVote.
    return QuorumCertificateMessage(2, "blockhash", 812, {"02k1", "03k2", "02k3"}, {"sig1", "sig2", "sig3"});
}

inline GenesisBlockMessage sampleGenesisBlock() {
    // The keys are out of alphabetical order, so code that sorted them would be noticed; the two
    // empty texts exercise zero-length strings.
    return GenesisBlockMessage(17001, "prev-genesis", 1700000002000, "genesishash", "", "", 2,
                               {"03keyB", "02keyA", "03keyC"}, 1);
}

inline EpochResponseMessage sampleEpochResponse() {
    return EpochResponseMessage("02responder", true, sampleGenesisBlock(),
                                {sampleMainBlock("m1"), sampleMainBlock("m2")});
}

inline GreetingResponseMessage sampleGreetingResponse() {
    // One peer is given by numeric address and one by host name, and the two flags at the end
    // differ so that a swap shows.
    GreetingResponseMessage::NodeInfoSet nodes;
    nodes.insert(NodeInfo("02peerA", NetworkAddress("10.0.0.7", 9190)));
    nodes.insert(NodeInfo("02peerB", NetworkAddress("node.example", 9191)));
    return GreetingResponseMessage("02responder", "192.168.1.5", nodes, true, false);
}

}  // namespace velmora::test
