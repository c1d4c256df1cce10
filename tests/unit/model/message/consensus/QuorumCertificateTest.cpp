/*
 * Exercises the checks of a quorum certificate: which sets of signed votes pass verify(), what
 * signers() lists, and whether votes still verify after passing through a certificate message.
 * Producers hold fixed keys and sign votes with them, the fixture wraps those votes into
 * certificates, and a counting membership callback shows how far verification got before it
 * stopped. The counter belongs to the fixture and grows across calls, so a test that reads it has
 * to reset it before each verification.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

const std::string kHash(64, 'c');
constexpr int64_t kSlot = 812;
constexpr int32_t kPrepare = 2;

struct Producer {
    explicit Producer(uint8_t fill) : key(Bytes(32, fill)), publicKey(ByteUtils::toHexString(key.getPublic())) {}
    // A vote signed as the pending block handler signs its own: over one SHA-256 of the vote text.
    std::string sign(int32_t stage = kPrepare, const std::string& hash = kHash, int64_t slot = kSlot) const {
        // The defaults describe the very vote that certificate() below expects, so a test spells
        // out just the field it wants to be wrong.
        const BlockApprovalMessage vote(stage, hash, publicKey, slot);
        return SignatureUtils::sign(HashUtils::sha256(vote.getBytes()), key.getPrivate());
    }
    SignedVote vote(int32_t stage = kPrepare, const std::string& hash = kHash, int64_t slot = kSlot) const {
        return SignedVote(publicKey, sign(stage, hash, slot));
    }
    // Must stay declared before publicKey: members are initialised in declaration order, and
    // publicKey is computed from this key.
    ECKey key;
    std::string publicKey;
};

// Four active producers (quorum 3) and one key outside the set.
class QuorumCertificateTest : public ::testing::Test {
protected:
    QuorumCertificate certificate(std::vector<SignedVote> votes) const {
        return QuorumCertificate(kPrepare, kHash, kSlot, std::move(votes));
    }
    // The membership test, counting how often it is asked.
    QuorumCertificate::ActiveTest activeSet() {
        // The callback holds a pointer to the fixture, so it sees keys added to the active set
        // later and must not outlive the test.
        return [this](const std::string& key) {
            ++asked;
            return active.count(key) > 0;
        };
    }

    Producer p1{0x11}, p2{0x22}, p3{0x33}, p4{0x44}, outsider{0x55};
    // Built from the producers' public keys, so it has to be declared after them. The outsider is
    // left out on purpose.
    std::set<std::string> active{p1.publicKey, p2.publicKey, p3.publicKey, p4.publicKey};
    int asked = 0;
};

TEST_F(QuorumCertificateTest, VerifyTableWithFourProducers) {
    const std::string notHex = "zz" + p2.publicKey.substr(2);
    // 05 is not a point prefix in the SEC 1 encoding, so this key is readable hex that still names
    // no point.
    const std::string notAPoint = "05" + p2.publicKey.substr(2);
    // The counts pin the order of the checks: quorum and size come first (0 tests), then for each
    // entry the repeat check, membership and signature. In "a signer repeated" p1, p2 and p3 are
    // asked about and the second p2 stops the run before a fourth test, giving 3. In "signed for
    // another slot" p2 is a member and is counted, then its signature ends the run at 2.
    const struct {
        const char* name;
        std::vector<SignedVote> votes;
        int32_t quorum;
        bool passes;
        int membershipTests;  // fail-fast: how far the entries were looked at
    } cases[] = {
        {"three distinct active signers", {p1.vote(), p2.vote(), p3.vote()}, 3, true, 3},
        {"all four", {p4.vote(), p1.vote(), p2.vote(), p3.vote()}, 3, true, 4},
        {"three plus an outsider", {p1.vote(), p2.vote(), p3.vote(), outsider.vote()}, 3, false, 4},
        {"outsider first", {outsider.vote(), p1.vote(), p2.vote(), p3.vote()}, 3, false, 1},
        {"a signer repeated", {p1.vote(), p2.vote(), p3.vote(), p2.vote()}, 3, false, 3},
        {"repeat found before membership", {p1.vote(), p1.vote(), p2.vote()}, 3, false, 1},
        {"fewer entries than the quorum", {p1.vote(), p2.vote()}, 3, false, 0},
        {"quorum 0", {p1.vote(), p2.vote(), p3.vote()}, 0, false, 0},
        {"negative quorum", {p1.vote()}, -1, false, 0},
        {"empty certificate, quorum 0", {}, 0, false, 0},
        {"signed for another slot", {p1.vote(), p2.vote(kPrepare, kHash, kSlot + 1), p3.vote()}, 3, false, 2},
        {"signed for another stage", {p1.vote(), p2.vote(3), p3.vote()}, 3, false, 2},
        {"signed for another hash", {p1.vote(), p2.vote(kPrepare, std::string(64, 'd')), p3.vote()}, 3, false, 2},
        {"signature not Base64", {p1.vote(), SignedVote(p2.publicKey, "not base64!"), p3.vote()}, 3, false, 2},
        {"signature not DER", {p1.vote(), SignedVote(p2.publicKey, "AAAA"), p3.vote()}, 3, false, 2},
        {"empty signature", {p1.vote(), SignedVote(p2.publicKey, ""), p3.vote()}, 3, false, 2},
        {"another producer's signature", {p1.vote(), SignedVote(p2.publicKey, p3.sign()), p3.vote()}, 3, false, 2},
    };
    for (const auto& c : cases) {
        asked = 0;
        EXPECT_EQ(certificate(c.votes).verify(c.quorum, activeSet()), c.passes) << c.name;
        EXPECT_EQ(asked, c.membershipTests) << c.name;
    }

    // Keys that are no curve point or no hex at all: false, never an error.
    active.insert(notHex);
    // Both malformed keys join the active set so that their entries get past membership and the
    // refusal has to come from the key itself.
    active.insert(notAPoint);
    for (const std::string& key : {notHex, notAPoint}) {
        EXPECT_FALSE(certificate({p1.vote(), SignedVote(key, p2.sign()), p3.vote()}).verify(3, activeSet())) << key;
    }
}

TEST_F(QuorumCertificateTest, TheTextIsRebuiltFromTheCertificate) {
    // Signatures for slot 812 stand in a certificate of slot 812 only.
    const std::vector<SignedVote> votes{p1.vote(), p2.vote(), p3.vote()};
    EXPECT_TRUE(QuorumCertificate(kPrepare, kHash, kSlot, votes).verify(3, activeSet()));
    // The table above varied one vote; here the votes stay the same and one field of the
    // certificate changes at a time, which must spoil the signatures just as well.
    EXPECT_FALSE(QuorumCertificate(kPrepare, kHash, kSlot + 1, votes).verify(3, activeSet()));
    EXPECT_FALSE(QuorumCertificate(3, kHash, kSlot, votes).verify(3, activeSet()));
    EXPECT_FALSE(QuorumCertificate(kPrepare, std::string(64, 'd'), kSlot, votes).verify(3, activeSet()));
}

TEST_F(QuorumCertificateTest, SignersKeepTheirFirstPlace) {
    // The keys and signatures are plain placeholders because signers() reads the entries without
    // verifying them. The second k1 is dropped, leaving k1, k2.
    const auto c = certificate({SignedVote("k1", "a"), SignedVote("k2", "b"), SignedVote("k1", "c")});
    EXPECT_EQ(c.signers(), (std::vector<std::string>{"k1", "k2"}));
    EXPECT_TRUE(certificate({}).signers().empty());
}

TEST_F(QuorumCertificateTest, CollectedVotesVerifyAfterTheWire) {
    // Votes as peers send them, gathered into a certificate message and back.
    std::vector<std::string> keys;
    std::vector<std::string> signatures;
    // The order p3, p1, p4 is neither sorted by name nor complete, so the last check can tell kept
    // order from rearranged order.
    for (const Producer* p : {&p3, &p1, &p4}) {
        BlockApprovalMessage vote(kPrepare, kHash, p->publicKey, kSlot);
        vote.setSignature(p->sign());
        keys.push_back(vote.getPublicKey());
        signatures.push_back(*vote.getSignature());
    }
    const QuorumCertificateMessage message(kPrepare, kHash, kSlot, keys, signatures);
    // Goes from message to certificate, back to a message and to a certificate again. Keys and
    // signatures travel as two parallel lists, so each pair must keep its index or verification
    // fails.
    const QuorumCertificate received = QuorumCertificateMessage::of(message.toCertificate()).toCertificate();
    EXPECT_TRUE(received.verify(3, activeSet()));
    EXPECT_EQ(received.signers(), keys);
}

}  // namespace
}  // namespace velmora
