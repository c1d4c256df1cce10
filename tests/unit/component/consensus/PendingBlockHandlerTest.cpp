/*
 * Drives one node's PendingBlockHandler through block voting with fakes around it. A test sets the
 * ledger's clock slot, owner, tip and check results, feeds proposals, votes or certificates to the
 * handler, and then reads what reached the network, the ledger, the sync service, the reports and
 * the log. The usual path is a proposal, a PREPARE quorum, full validation, a COMMIT quorum and a
 * stored block. Sent messages pile up in the fake network until a test clears them, so many
 * expectations cover everything since the start. The vote record lives in a file and outlasts the
 * handler, which is how restarts are played.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "component/consensus/ConsensusDoubles.h"
#include "velmora/component/consensus/OwnVoteRecord.h"
#include "velmora/component/consensus/PendingBlockHandler.h"
#include "velmora/db/StorageException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"
#include "velmora/property/ConsensusProperties.h"

namespace velmora {
namespace {

using namespace testing_consensus;

// Stage ids as votes and certificates carry them; the expected strings below start with them, so
// "2:A:p0" is a PREPARE vote and "3:A:p0" a COMMIT vote.
constexpr int32_t kPrepare = 2;
constexpr int32_t kCommit = 3;
constexpr int64_t kSlot = 5;

// Four active producers p[0..3] (quorum 3); the slot owner is p[1]; this node is p[0] unless a test makes it
// the outsider. The tip is main block #10 "tip", long stale; slots are 15 s.
class PendingBlockHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The logger is registered before actAs() builds the handler, so that no line of a new
        // handler can miss the sink.
        captureLog();
        for (const auto& p : producers) ledger.promoters.push_back(p.publicKey);
        ledger.owner = producers[1].publicKey;
        // 12,000 ms of slot plus 3,000 ms of interval give the 15 s period from which the
        // stale-tip limits are worked out.
        properties.setTimeSlotDuration(12'000);
        properties.setTimeSlotInterval(3'000);
        auto tip = std::make_shared<MainBlock>(900, 10, "prev", "tip", "", producers[3].publicKey, "", "", "");
        ledger.tip = tip;
        ledger.lastMain = tip;
        sync.ledger = &ledger;
        actAs(producers[0]);
    }
    // spdlog's registry is global to the process, so a logger left in it would carry over into the
    // next test.
    void TearDown() override { spdlog::drop("PendingBlockHandler"); }

    // Sets both halves of the node's key before the handler is rebuilt. Slot state of the former
    // handler is gone afterwards, but votes it recorded still bind the new one, because the record
    // file in dir stays.
    void actAs(const Producer& me) {
        ledger.publicKey = me.publicKey;
        ledger.privateKey = me.key.getPrivate();
        makeHandler();
    }
    // A handler on the same vote record, as after a restart.
    void makeHandler() {
        // The record comes first because the handler is constructed with it. It reads the file
        // that the previous record wrote.
        record = std::make_unique<OwnVoteRecord>(dir.path() / OwnVoteRecord::FILE_NAME);
        handler = std::make_unique<PendingBlockHandler>(ledger, network, sync, properties, reports, *record);
    }

    // Builds a block that by default extends the tip as #11. An empty key means the slot owner at
    // the time of the call, so a test that changes ledger.owner must do so before it asks for the
    // proposal. The signature is a dummy: the fake ledger's authentic and light flags decide how
    // the checks turn out.
    std::shared_ptr<const PendingBlockMessage> proposal(const std::string& hash = "A", int64_t height = 11,
                                                        const std::string& previous = "tip",
                                                        std::string key = "") const {
        auto block = std::make_shared<PendingBlockMessage>();
        block->setHeight(height);
        block->setPreviousHash(previous);
        block->setTimestamp(1000 + height);
        block->setHash(hash);
        block->setSignature("sig");
        block->setPublicKey(key.empty() ? ledger.owner : key);
        return block;
    }
    // Delivers genuine votes of the producers with these indexes, one by one in the order given.
    // The slot defaults to 5 and does not follow ledger.clockSlot, so tests that move the clock
    // pass it themselves.
    void votes(int32_t stage, const std::string& hash, std::initializer_list<int> who, int64_t slot = kSlot) {
        for (int i : who) handler->handleApproveMessage(producers[i].vote(stage, hash, slot));
    }
    // Collects the signatures of ordinary votes, so each signer signs just what it would sign when
    // voting. Neither a quorum nor distinct signers are enforced here, which lets tests build
    // certificates that must fail.
    QuorumCertificateMessage certificate(int32_t stage, const std::string& hash, std::initializer_list<int> who,
                                         int64_t slot = kSlot) const {
        std::vector<SignedVote> signed_;
        for (int i : who) {
            signed_.emplace_back(producers[i].publicKey, *producers[i].vote(stage, hash, slot).getSignature());
        }
        return QuorumCertificateMessage::of(QuorumCertificate(stage, hash, slot, std::move(signed_)));
    }

    // Votes this node sent, as "<stage>:<hash>:<first 4 key chars>".
    std::vector<std::string> sentVotes() const {
        // Holds relayed votes of peers as well as the node's own, in sending order. Comparing the
        // whole list therefore also proves that nothing else was voted or relayed.
        std::vector<std::string> out;
        for (const auto& v : network.of<BlockApprovalMessage>()) {
            out.push_back(std::to_string(v->getStageId()) + ":" + v->getHash() + ":" + keyName(v->getPublicKey()));
        }
        return out;
    }
    // Turns a key into "p0" to "p3" by its place in producers, "out" for the outsider and "?" for
    // an unknown key.
    std::string keyName(const std::string& key) const {
        for (std::size_t i = 0; i < producers.size(); ++i) {
            if (producers[i].publicKey == key) return "p" + std::to_string(i);
        }
        return key == outsider.publicKey ? "out" : "?";
    }
    // Writes each certificate as stage, hash, slot and number of signers: "2:A@5x3" is a PREPARE
    // certificate for A in slot 5 with three keys.
    std::vector<std::string> sentCertificates() const {
        std::vector<std::string> out;
        for (const auto& c : network.of<QuorumCertificateMessage>()) {
            out.push_back(std::to_string(c->getStageId()) + ":" + c->getHash() + "@" + std::to_string(c->getSlot()) +
                          "x" + std::to_string(c->getPublicKeys().size()));
        }
        return out;
    }
    std::size_t sentProposals() const { return network.of<PendingBlockMessage>().size(); }
    bool logged(const std::string& line) const {
        for (auto l : sink->last_formatted()) {
            while (!l.empty() && l.back() == '\n') l.pop_back();
            // The whole line must match, level included, so a message logged at another level does
            // not count. The line end that spdlog appends has been stripped above.
            if (l == line) return true;
        }
        return false;
    }
    std::size_t logLines() const { return sink->last_formatted().size(); }
    // A fresh capture of the handler's log lines, as "<level>|<text>".
    void captureLog() {
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(128);
        sink->set_pattern("%l|%v");
        // register_logger() throws if the name is taken, so the former logger is dropped first.
        // Handlers are built after a new capture in the tests that change the sink.
        spdlog::drop("PendingBlockHandler");
        spdlog::register_logger(std::make_shared<spdlog::logger>("PendingBlockHandler", sink));
    }

    const std::vector<Producer> producers{Producer(1), Producer(2), Producer(3), Producer(4)};
    const Producer outsider{Producer(9)};
    ConsensusProperties properties;
    FakeLedger ledger;
    FakeSync sync;
    FakeNetwork network;
    FakeReports reports;
    ScratchDir dir;
    std::unique_ptr<OwnVoteRecord> record;
    // Declared after the record and the fakes it is given, so it is destroyed before them.
    std::unique_ptr<PendingBlockHandler> handler;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

TEST_F(PendingBlockHandlerTest, ProposalIntakeRefusalsAndTheirLines) {
    const auto& owner = producers[1].publicKey;
    // The tip is #10, so only #11 on "tip" can be voted on. A genuine #13 asks for a tip check
    // with 13 as the height to reach, whereas the same block without a valid signature causes
    // neither a check nor a log line, so a forger can't make the node query its peers.
    const struct {
        const char* name;
        std::shared_ptr<const PendingBlockMessage> block;
        bool authentic, light;
        std::string line;  // empty: no line of the handler
        std::vector<std::optional<int64_t>> tipChecks;
    } cases[] = {
        {"not the slot owner",
         proposal("A", 11, "tip", producers[2].publicKey),
         true,
         true,
         "warning|Ignoring pending block A from " + producers[2].publicKey + ": slot owner is " + owner,
         {}},
        {"ahead of the tip, genuine",
         proposal("A", 13, "x"),
         true,
         true,
         "warning|Pending block #13 A is ahead of the local tip #10 tip; re-checking the tip",
         {13}},
        {"ahead of the tip, not genuine", proposal("A", 13, "x"), false, true, "", {}},
        {"not extending the tip",
         proposal("A", 10, "other"),
         true,
         true,
         "warning|Ignoring pending block #10 A: it does not extend the local tip #10 tip",
         {}},
        {"refused by the light checks", proposal("A"), true, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captureLog();
        ScratchDir fresh;
        // Every case gets an empty record and a new handler, so that the vote cast at the end of
        // one case can't influence the next.
        OwnVoteRecord own(fresh.path() / OwnVoteRecord::FILE_NAME);
        PendingBlockHandler h(ledger, network, sync, properties, reports, own);
        network.sent.clear();
        sync.tipChecks.clear();
        ledger.authentic = c.authentic;
        ledger.light = c.light;
        h.addBlock(c.block);
        EXPECT_TRUE(network.sent.empty());
        EXPECT_EQ(h.currentStage(), BlockApprovalStage::IDLE);
        EXPECT_EQ(sync.tipChecks, c.tipChecks);
        if (c.line.empty()) {
            EXPECT_EQ(logLines(), 0U);
        } else {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
        // The refused proposal was taken out: a valid copy from the owner is judged again and voted on.
        ledger.authentic = ledger.light = true;
        h.addBlock(proposal("A"));
        EXPECT_EQ(h.currentStage(), BlockApprovalStage::PREPARE);
    }
}

// A node that missed the last block of an epoch still counts slots on the old epoch's grid, so to it every
// proposal of the new epoch comes from the wrong owner. Only a genuine one of an active producer far above a stale
// tip may re-check the tip; everything a node in step sees keeps the slot-owner refusal.
TEST_F(PendingBlockHandlerTest, NonOwnersProposalFarAboveAStaleTipReChecksTheTip) {
    const auto& owner = producers[1].publicKey;
    const auto& p2 = producers[2].publicKey;
    const auto ignored = [&](const std::string& key) {
        return "warning|Ignoring pending block A from " + key + ": slot owner is " + owner;
    };
    // The limit is 3 x 15,000 = 45,000 ms and must be exceeded: a tip of exactly that age still
    // gets the slot-owner refusal.
    const int64_t stale = 45'001;  // three slot periods and a millisecond
    const struct {
        const char* name;
        int64_t height;
        std::string key;
        int64_t tipAge;
        bool authentic;
        std::string line;  // empty: no line of the handler
        std::vector<std::optional<int64_t>> tipChecks;
    } cases[] = {
        {"far above a stale tip",
         13,
         p2,
         stale,
         true,
         "warning|Pending block #13 A from " + p2 + " (slot owner here is " + owner +
             ") is ahead of the local tip #10 tip; re-checking the tip",
         {13}},
        {"the next height", 11, p2, stale, true, ignored(p2), {}},
        {"a tip three slot periods old", 13, p2, 45'000, true, ignored(p2), {}},
        {"not an active producer", 13, outsider.publicKey, stale, true, ignored(outsider.publicKey), {}},
        {"forged", 13, p2, stale, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captureLog();
        // The age is set through the block's timestamp, counted back from the fake ledger's own
        // clock.
        auto tip = std::make_shared<MainBlock>(ledger.now() - c.tipAge, 10, "prev", "tip", "", producers[3].publicKey,
                                               "", "", "");
        ledger.tip = ledger.lastMain = tip;
        ledger.authentic = c.authentic;
        // A new handler for each case, because the re-check is limited to one per slot and the
        // first case uses it up.
        makeHandler();
        network.sent.clear();
        sync.tipChecks.clear();
        // The #11 case links onto the tip, so it is the sender alone that gets it refused; the
        // higher blocks name a parent this node does not have.
        handler->addBlock(proposal("A", c.height, c.height == 11 ? "tip" : "x", c.key));
        EXPECT_TRUE(network.sent.empty());
        EXPECT_EQ(handler->currentStage(), BlockApprovalStage::IDLE);
        EXPECT_EQ(sync.tipChecks, c.tipChecks);
        if (c.line.empty()) {
            EXPECT_EQ(logLines(), 0U);
        } else {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    }
}

TEST_F(PendingBlockHandlerTest, NonOwnersProposalsReCheckAStaleTipOncePerSlot) {
    using Checks = std::vector<std::optional<int64_t>>;
    handler->addBlock(proposal("A", 13, "x", producers[2].publicKey));
    handler->addBlock(proposal("A", 13, "x", producers[2].publicKey));  // relayed copies of it
    handler->addBlock(proposal("B", 14, "y", producers[3].publicKey));
    EXPECT_EQ(sync.tipChecks, (Checks{13}));
    // With the slot's re-check spent, a proposal that would otherwise qualify falls back to the
    // ordinary slot-owner refusal.
    EXPECT_TRUE(logged("warning|Ignoring pending block B from " + producers[3].publicKey + ": slot owner is " +
                       producers[1].publicKey));

    // A forged proposal does not use up the next slot's re-check.
    ledger.clockSlot = kSlot + 1;
    // The forged copy comes first on purpose: if the limit were taken before the signature is
    // checked, the genuine one after it would get no tip check and 15 would be missing.
    ledger.authentic = false;
    handler->addBlock(proposal("C", 15, "z", producers[2].publicKey));
    ledger.authentic = true;
    handler->addBlock(proposal("C", 15, "z", producers[2].publicKey));
    EXPECT_EQ(sync.tipChecks, (Checks{13, 15}));

    // The same slot number on another grid is another slot.
    ledger.grid = "grid-2";
    handler->addBlock(proposal("C", 15, "z", producers[2].publicKey));
    EXPECT_EQ(sync.tipChecks, (Checks{13, 15, 15}));
    EXPECT_TRUE(network.sent.empty());
}

// One accepted proposal has two effects on a producer, its own PREPARE vote and one relay of the
// block. Neither may happen again in the slot, whichever hash the next proposal brings.
TEST_F(PendingBlockHandlerTest, ProducerVotesPrepareOnceForTheFirstValidProposalAndPassesItOn) {
    handler->addBlock(proposal("A"));
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::PREPARE);
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0"}));
    EXPECT_EQ(sentProposals(), 1U);

    handler->addBlock(proposal("A"));  // another copy
    handler->addBlock(proposal("B"));  // an equivocating owner's second block: held, no vote, no relay
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0"}));
    EXPECT_EQ(sentProposals(), 1U);
    EXPECT_EQ(handler->timeSlotNumber(), kSlot);
}

TEST_F(PendingBlockHandlerTest, ProducerReachesCommitAtPrepareQuorumAndCommitsOnAPeersCommitVote) {
    handler->addBlock(proposal("A"));
    // Own vote plus p2 makes two of the three needed, so the stage stays and the costly full
    // validation has not run yet.
    votes(kPrepare, "A", {2});
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::PREPARE);
    EXPECT_EQ(ledger.fullRuns, 0);
    votes(kPrepare, "A", {3});  // own + 2 = quorum 3
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::COMMIT);
    EXPECT_EQ(ledger.fullRuns, 1);
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"2:A@5x3"}));
    // The order shows that a peer's vote is passed on before the stage it completes takes effect:
    // p3's PREPARE vote leaves ahead of this node's COMMIT vote.
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0", "2:A:p2", "2:A:p3", "3:A:p0"}));

    votes(kPrepare, "A", {1});  // ignored in COMMIT, not relayed
    // The node's own COMMIT vote already counts, so p2 makes two and p3 below completes the
    // quorum.
    votes(kCommit, "A", {2});
    EXPECT_FALSE(handler->blockAdded());
    votes(kCommit, "A", {3});
    EXPECT_TRUE(handler->blockAdded());
    ASSERT_EQ(ledger.added.size(), 1U);
    EXPECT_EQ(ledger.added[0]->getHash(), "A");
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"2:A@5x3", "3:A@5x3"}));

    // Committed: nothing more is counted or relayed.
    const auto before = network.sent.size();
    votes(kCommit, "A", {1});
    handler->handleCertificate(certificate(kCommit, "A", {1, 2, 3}));
    handler->addBlock(proposal("A"));
    EXPECT_EQ(network.sent.size(), before);
    EXPECT_EQ(ledger.added.size(), 1U);
}

// The COMMIT quorum is tested when a peer's vote is counted, not when the node casts its own. Own,
// p2 and p3 make three here, yet the block waits for p1's vote.
TEST_F(PendingBlockHandlerTest, OwnCommitVoteAsTheThirdDoesNotCommitUntilAnotherIsCounted) {
    handler->addBlock(proposal("A"));
    // COMMIT votes that come while the node is still in PREPARE are counted at once; they need not
    // be sent again after the stage changes.
    votes(kCommit, "A", {2, 3});
    votes(kPrepare, "A", {2, 3});
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::COMMIT);
    EXPECT_FALSE(handler->blockAdded());
    votes(kCommit, "A", {1});
    EXPECT_TRUE(handler->blockAdded());
}

// Validation is tied to the arrival of a vote at or above the PREPARE quorum. A failure is not
// remembered, so the fourth vote gives the block a second chance, and without a further vote
// nothing would retry it.
TEST_F(PendingBlockHandlerTest, FullValidationFailureLeavesTheStageAndRunsAgainOnTheNextVote) {
    ledger.full = false;
    handler->addBlock(proposal("A"));
    votes(kPrepare, "A", {2, 3});
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::PREPARE);
    EXPECT_EQ(ledger.fullRuns, 1);
    ledger.full = true;
    votes(kPrepare, "A", {1});
    EXPECT_EQ(ledger.fullRuns, 2);
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::COMMIT);
}

// A node outside the active set casts no votes and stays in IDLE throughout. It does not relay
// proposals but passes votes on, and three COMMIT votes of producers are enough for it to store
// the block without having gone through PREPARE.
TEST_F(PendingBlockHandlerTest, NonProducerRelaysPrepareVotesCountsCommitVotesAndCommits) {
    actAs(outsider);
    handler->addBlock(proposal("A"));
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::IDLE);
    EXPECT_EQ(sentProposals(), 0U);
    votes(kPrepare, "A", {1, 2, 3});
    votes(kPrepare, "B", {1});  // a conflicting PREPARE vote is relayed like any other, and not reported
    EXPECT_TRUE(reports.reports.empty());
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::IDLE);
    votes(kCommit, "A", {1, 2, 3});
    EXPECT_TRUE(handler->blockAdded());
    votes(kPrepare, "A", {0});  // after the commit nothing is relayed
    EXPECT_EQ(sentVotes(),
              (std::vector<std::string>{"2:A:p1", "2:A:p2", "2:A:p3", "2:B:p1", "3:A:p1", "3:A:p2", "3:A:p3"}));
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"3:A@5x3"}));
    EXPECT_EQ(sentProposals(), 0U);
}

TEST_F(PendingBlockHandlerTest, QuorumFollowsTheSizeOfTheActiveSet) {
    // The pairs fit floor(2n/3) + 1: for 7 producers 14/3 rounds down to 4, and one more gives 5.
    const struct {
        int producers;
        int quorum;
    } cases[] = {{1, 1}, {4, 3}, {7, 5}};
    std::vector<Producer> many;
    for (uint8_t i = 1; i <= 7; ++i) many.emplace_back(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.producers);
        ledger.promoters.clear();
        for (int i = 0; i < c.producers; ++i) ledger.promoters.push_back(many[i].publicKey);
        // The first producer is in the set at every size, so the proposal always comes from a
        // valid owner.
        ledger.owner = many[0].publicKey;
        ledger.added.clear();
        // Acting as the outsider keeps own votes out of the count, so the loop delivers exactly
        // the votes that make the quorum.
        actAs(outsider);
        handler->addBlock(proposal("A"));
        for (int i = 0; i < c.quorum; ++i) {
            // Checked before each vote: the block may be stored neither one vote early nor, by the
            // check after the loop, one vote late.
            EXPECT_FALSE(handler->blockAdded()) << "after " << i << " votes";
            handler->handleApproveMessage(many[i].vote(kCommit, "A", kSlot));
        }
        EXPECT_TRUE(handler->blockAdded());
    }
}

// With the clock at slot 5, votes for slots 3 and 7 are refused with a warning, while slot 4 is
// dropped silently because a vote may well arrive just after its slot ended. Votes that fail on
// the signer or the signature are silent too, and none of the six is relayed.
TEST_F(PendingBlockHandlerTest, VotesOutsideTheSlotWindow) {
    handler->addBlock(proposal("A"));
    network.sent.clear();
    // The handler's log lines show the first ten characters of a voter's key.
    const auto p2 = producers[2].publicKey.substr(0, 10);
    const struct {
        const char* name;
        BlockApprovalMessage vote;
        std::string line;
    } cases[] = {
        {"slot after next", producers[2].vote(kPrepare, "A", kSlot + 2),
         "warning|Ignoring PREPARE vote of " + p2 + " for slot #7: the local clock is at slot #5"},
        {"two slots back", producers[2].vote(kCommit, "A", kSlot - 2),
         "warning|Ignoring COMMIT vote of " + p2 + " for slot #3: the local clock is at slot #5"},
        {"previous slot after the current one was entered", producers[2].vote(kPrepare, "A", kSlot - 1), ""},
        {"not an active producer", outsider.vote(kPrepare, "A", kSlot), ""},
        {"unsigned", BlockApprovalMessage(kPrepare, "A", producers[2].publicKey, kSlot), ""},
        {"signed by another key",
         [&] {
             auto v = producers[2].vote(kPrepare, "A", kSlot);
             // The signature is valid for the same stage, hash and slot but was made by p3, while
             // the vote names p2.
             v.setSignature(producers[3].vote(kPrepare, "A", kSlot).getSignature());
             return v;
         }(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines of earlier cases are still in the sink, so a silent case is recognised by an
        // unchanged count.
        const auto lines = logLines();
        handler->handleApproveMessage(c.vote);
        EXPECT_TRUE(network.sent.empty());
        if (c.line.empty()) {
            EXPECT_EQ(logLines(), lines);
        } else {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
    }
    EXPECT_EQ(handler->timeSlotNumber(), kSlot);
}

// A vote for the slot after the clock's is parked: neither counted nor relayed until that slot is
// entered. One vote is kept for each producer and stage, the first one, so p1's vote for M gives
// way to its vote for N.
TEST_F(PendingBlockHandlerTest, VotesForTheNextSlotWaitAndAreCountedWhenItStarts) {
    actAs(outsider);
    votes(kCommit, "N", {1, 2}, kSlot + 1);
    handler->handleApproveMessage(producers[1].vote(kCommit, "M", kSlot + 1));  // second of p1: lost
    handler->handleApproveMessage(producers[3].vote(1, "N", kSlot + 1));        // stage 1 is never parked
    EXPECT_TRUE(network.sent.empty());

    ledger.clockSlot = kSlot + 1;
    // The proposal moves the handler into slot 6, which replays the parked votes. They are relayed
    // now and make two of three, so p3's vote completes the quorum.
    handler->addBlock(proposal("N"));
    EXPECT_EQ(handler->timeSlotNumber(), kSlot + 1);
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"3:N:p1", "3:N:p2"}));
    votes(kCommit, "N", {3}, kSlot + 1);
    EXPECT_TRUE(handler->blockAdded());
}

TEST_F(PendingBlockHandlerTest, IntermissionDropsVotesButNotProposals) {
    ledger.intermission = true;
    handler->addBlock(proposal("A"));
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0"}));
    // Together with the own vote these would be a PREPARE quorum, and the next line alone a COMMIT
    // quorum. In the intermission neither is counted, so the stage stays and no certificate goes
    // out.
    votes(kPrepare, "A", {2, 3});
    votes(kCommit, "A", {1, 2, 3});
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0"}));
    EXPECT_TRUE(sentCertificates().empty());
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::PREPARE);
    EXPECT_FALSE(handler->blockAdded());
    // A verified COMMIT certificate is the exception: it commits whenever it comes, after the full checks.
    handler->handleCertificate(certificate(kCommit, "A", {1, 2, 3}));
    // No PREPARE quorum was counted, so the certificate itself sets off the full validation,
    // exactly one run.
    EXPECT_EQ(ledger.fullRuns, 1);
    EXPECT_TRUE(handler->blockAdded());
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"3:A@5x3"}));
}

// A PREPARE quorum for A that p1, p2 and p3 complete at the very end of slot 5 reaches p0 only in the intermission.
// p0 keeps the certificate for the height and casts no vote there; as the owner of slot 6 it re-proposes A in place
// of its new block C, so that the nodes bound to A can vote in slot 6.
TEST_F(PendingBlockHandlerTest, APrepareCertificateInTheIntermissionLeadsTheNextOwnersReproposal) {
    handler->addBlock(proposal("A"));
    ledger.intermission = true;
    handler->handleCertificate(certificate(kPrepare, "A", {1, 2, 3}));
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0"}));
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"2:A@5x3"}));
    // The same stage, hash and slot with other signers counts as the same certificate for
    // relaying, so it isn't sent on again.
    handler->handleCertificate(certificate(kPrepare, "A", {0, 1, 2}));
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"2:A@5x3"}));

    ledger.intermission = false;
    ledger.clockSlot = kSlot + 1;
    ledger.owner = producers[0].publicKey;
    // As owner of slot 6 the node hands in its own new block C. The second "2:A:p0" below is its
    // vote for A in slot 6, which shows that the block it put forward was swapped.
    handler->addBlock(proposal("C", 11, "tip", producers[0].publicKey));
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0", "2:A:p0"}));
    EXPECT_TRUE(logged("info|Re-proposing block #11 A of the PREPARE certificate of slot #5 in slot #6"));
}

// A producer that COMMIT-voted A, while the slot closed before it counted the quorum: a peer's COMMIT certificate
// for A that comes in the intermission or a later slot still commits A, whatever slot it certifies, as long as A
// links onto the tip and passes the full checks here; anything else keeps the slot rules.
TEST_F(PendingBlockHandlerTest, LateCommitCertificateForTheFullyValidatedBlock) {
    const struct {
        const char* name;
        bool validated;   // PREPARE quorum counted and A validated fully
        bool fullPasses;  // the full checks pass when the certificate comes
        bool nextSlot;    // the certificate comes in slot 6 (a proposal of it held), else in the intermission
        bool tipMoved;    // another block #11 was stored meanwhile
        QuorumCertificateMessage message;
        bool commits;
    } cases[] = {
        {"in the intermission", true, true, false, false, certificate(kCommit, "A", {1, 2, 3}), true},
        {"in the next slot", true, true, true, false, certificate(kCommit, "A", {1, 2, 3}), true},
        {"for an earlier slot", true, true, true, false, certificate(kCommit, "A", {1, 2, 3}, kSlot - 1), true},
        {"for another block", true, true, true, false, certificate(kCommit, "B", {1, 2, 3}), false},
        {"a PREPARE certificate", true, true, false, false, certificate(kPrepare, "A", {1, 2, 3}), false},
        {"below the quorum", true, true, false, false, certificate(kCommit, "A", {1, 2}), false},
        {"not validated before", false, true, false, false, certificate(kCommit, "A", {1, 2, 3}), true},
        {"refused by the full checks", false, false, false, false, certificate(kCommit, "A", {1, 2, 3}), false},
        {"the tip moved", true, true, true, true, certificate(kCommit, "A", {1, 2, 3}), false},
    };
    // The tip may move in a case, through a commit or through the stored block D, so the starting
    // one is kept and put back for each case.
    const auto start = ledger.tip;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir fresh;
        // The old handler goes before its record is replaced.
        handler.reset();
        captureLog();
        record = std::make_unique<OwnVoteRecord>(fresh.path() / OwnVoteRecord::FILE_NAME);
        handler = std::make_unique<PendingBlockHandler>(ledger, network, sync, properties, reports, *record);
        ledger.tip = ledger.lastMain = std::dynamic_pointer_cast<MainBlock>(start);
        ledger.clockSlot = kSlot;
        ledger.intermission = false;
        handler->addBlock(proposal("A"));
        // Own, p2 and p3 give the PREPARE quorum, so A is validated fully and this node
        // COMMIT-votes it. When skipped, the node has only PREPARE-voted A.
        if (c.validated) votes(kPrepare, "A", {2, 3});
        // At most two COMMIT votes are counted, own and p2's, so A can't be stored before the
        // certificate comes.
        votes(kCommit, "A", {2});
        if (c.nextSlot) {
            ledger.clockSlot = kSlot + 1;
            // Handing in any proposal makes the handler enter slot 6 and leave the state of slot 5
            // behind.
            handler->addBlock(proposal("C", 11, "tip"));
        } else {
            ledger.intermission = true;
        }
        // D takes height 11 on the same parent, so A no longer links onto the tip, however good
        // its certificate is.
        if (c.tipMoved) ledger.add(std::make_shared<MainBlock>(950, 11, "tip", "D", "", "", "", "", ""));
        // Set only after the votes above, so a case can pass or fail the checks that run when the
        // certificate arrives without changing what happened in the slot.
        ledger.full = c.fullPasses;
        // Taken after D may have been stored, so that only what the certificate brings is
        // measured.
        const auto addedBefore = ledger.added.size();
        network.sent.clear();
        handler->handleCertificate(c.message);
        ASSERT_EQ(ledger.added.size(), addedBefore + (c.commits ? 1 : 0));
        EXPECT_EQ(logged("info|Committing block #11 A on a COMMIT certificate of slot #" +
                         std::to_string(c.message.getSlot()) + " that came after the slot closed here"),
                  c.commits);
        if (!c.commits) continue;
        EXPECT_EQ(ledger.added.back()->getHash(), "A");
        EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"3:A@" + std::to_string(c.message.getSlot()) +
                                                                "x3"}));  // relayed for the others
        // Committed once: another copy changes nothing; the next slot goes on, its proposal no longer links.
        handler->handleCertificate(c.message);
        EXPECT_EQ(ledger.added.size(), addedBefore + 1);
        // In the intermission the handler is still at slot 5 and the commit ends that slot. In
        // slot 6 the block belongs to an earlier slot, so the flag of the current one stays false.
        EXPECT_EQ(handler->blockAdded(), !c.nextSlot);
    }
    handler.reset();
}

// The first vote of a producer in a stage stands, and a second one with another hash becomes a
// report with both hashes, the first vote's as hashA. Stages are judged apart. Repeating the first
// vote is no conflict and causes neither a report nor another relay.
TEST_F(PendingBlockHandlerTest, ConflictingVotesAreReportedNeitherCountedNorRelayed) {
    handler->addBlock(proposal("A"));
    votes(kCommit, "A", {2});
    votes(kCommit, "B", {2});
    votes(kCommit, "B", {2});  // each copy is reported
    votes(kPrepare, "A", {3});
    votes(kPrepare, "C", {3});
    votes(kCommit, "A", {2});  // identical first vote: silent
    // Two reports for p2, since "B" came twice, and one for p3.
    ASSERT_EQ(reports.reports.size(), 3U);
    EXPECT_EQ(reports.reports[0].offender, producers[2].publicKey);
    EXPECT_EQ(reports.reports[0].stageId, kCommit);
    EXPECT_EQ(reports.reports[0].hashA, "A");
    EXPECT_EQ(reports.reports[0].hashB, "B");
    EXPECT_EQ(reports.reports[2].stageId, kPrepare);
    EXPECT_EQ(reports.reports[2].slot, kSlot);
    EXPECT_TRUE(logged("warning|Equivocation: promoter " + producers[2].publicKey +
                       " COMMIT-voted a second block B this slot"));
    EXPECT_TRUE(logged("warning|Equivocation: promoter " + producers[3].publicKey +
                       " PREPARE-voted a second block C this slot"));
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0", "3:A:p2", "2:A:p3"}));
}

TEST_F(PendingBlockHandlerTest, StageIdsThatAreNoVotingStageRaise) {
    // Id 1 is known to the code but can't be voted on, whereas 9 is no id at all; hence two
    // different errors. Both votes are for the current slot, since a stage 1 vote for the next
    // slot is dropped without raising.
    const struct {
        int32_t stage;
        const char* error;
    } cases[] = {{1, "Unacceptable message type"}, {9, "Type ID not found"}};
    for (const auto& c : cases) {
        try {
            handler->handleApproveMessage(producers[2].vote(c.stage, "A", kSlot));
            ADD_FAILURE() << c.stage;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(PendingBlockHandlerTest, GuardedOperationsAreRefusedWhileNotSynchronised) {
    sync.status = SyncStatus::PROCESSING;
    EXPECT_THROW(handler->addBlock(proposal("A")), SynchronizationException);
    EXPECT_THROW(handler->handleApproveMessage(producers[2].vote(kPrepare, "A", kSlot)), SynchronizationException);
    EXPECT_THROW(handler->handleCertificate(certificate(kCommit, "A", {1, 2, 3})), SynchronizationException);
    // Still 0: the refusal comes before the handler enters the clock's slot, so nothing of the
    // message remains once the node is in step.
    EXPECT_EQ(handler->timeSlotNumber(), 0);
    EXPECT_TRUE(network.sent.empty());
}

// Slot numbers start over with a new epoch. A handler that stayed at slot 9 while the clock shows
// 2 would treat every message as late, so it drops its bookkeeping and enters slot 2 with the
// proposal in hand.
TEST_F(PendingBlockHandlerTest, SlotBookkeepingAheadOfTheClockIsReset) {
    ledger.clockSlot = 9;
    handler->handleCertificate(certificate(kCommit, "X", {1, 2, 3}, 9));
    EXPECT_EQ(handler->timeSlotNumber(), 9);
    ledger.clockSlot = 2;  // a new epoch began without the slot-number reset
    handler->addBlock(proposal("A"));
    EXPECT_TRUE(logged("warning|Slot bookkeeping (#9) is ahead of the clock (#2) \u2014 resetting it"));
    EXPECT_EQ(handler->timeSlotNumber(), 2);
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::PREPARE);
}

TEST_F(PendingBlockHandlerTest, ResetSlotNumberKeepsTheSlotStateUntilSlotOneIsEntered) {
    handler->addBlock(proposal("A"));
    handler->resetSlotNumber();
    // Slot 0 does not count as a new slot after the reset, so the PREPARE stage reached for A is
    // still there.
    ledger.clockSlot = 0;
    votes(kPrepare, "A", {2}, 0);
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::PREPARE);
    ledger.clockSlot = 1;
    // Entering slot 1 clears the state. The handler no longer holds a proposal, so p2's vote
    // leaves it in IDLE.
    votes(kPrepare, "A", {2}, 1);
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::IDLE);
    EXPECT_EQ(handler->timeSlotNumber(), 1);
}

TEST_F(PendingBlockHandlerTest, CertificatesThatDoNotVerifyAreDroppedUnrelayed) {
    handler->addBlock(proposal("A"));
    network.sent.clear();
    // Three entries but two different producers: signers must be counted by key, not by entry.
    auto repeated = certificate(kCommit, "A", {1, 1, 2});
    auto foreign = certificate(kCommit, "A", {1, 2});
    {
        auto keys = foreign.getPublicKeys();
        auto sigs = foreign.getSignatures();
        keys.push_back(outsider.publicKey);
        // The outsider's signature is genuine; the certificate fails because its key is not in the
        // active set, which leaves two signers that count.
        sigs.push_back(*outsider.vote(kCommit, "A", kSlot).getSignature());
        foreign = QuorumCertificateMessage(kCommit, "A", kSlot, keys, sigs);
    }
    auto wrong = certificate(kCommit, "A", {1, 2, 3});
    {
        auto sigs = wrong.getSignatures();
        // Puts p2's signature beside p3's key. Two correct signatures remain, one short of the
        // quorum.
        sigs[2] = sigs[1];
        wrong = QuorumCertificateMessage(kCommit, "A", kSlot, wrong.getPublicKeys(), sigs);
    }
    const struct {
        const char* name;
        QuorumCertificateMessage message;
    } cases[] = {
        {"below the quorum", certificate(kCommit, "A", {1, 2})},
        {"a repeated signer", repeated},
        {"a signer outside the set", foreign},
        {"a wrong signature", wrong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler->handleCertificate(c.message);
        EXPECT_TRUE(network.sent.empty());
        EXPECT_FALSE(handler->blockAdded());
    }
    // Like the votes that fail verification, these certificates are dropped without a log line.
    EXPECT_EQ(logLines(), 0U);
}

TEST_F(PendingBlockHandlerTest, VerifiedCertificatesAreRelayedOncePerSlot) {
    ledger.clockSlot = kSlot;
    handler->handleCertificate(certificate(kPrepare, "F", {1, 2, 3}, kSlot + 2));  // too far: relayed, ignored
    // Slot 7 is two ahead of the clock, so the certificate is passed on but may not pull the
    // handler into a slot; it has entered none yet.
    EXPECT_EQ(handler->timeSlotNumber(), 0);
    handler->handleCertificate(certificate(kPrepare, "F", {1, 2, 3}, kSlot + 2));
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"2:F@7x3"}));

    network.sent.clear();
    // The clock's next slot: entered at once; the relay record of the old slot is gone with the reset.
    handler->handleCertificate(certificate(kPrepare, "G", {1, 2, 3}, kSlot + 1));
    handler->handleCertificate(certificate(kPrepare, "G", {1, 2, 3}, kSlot + 1));
    EXPECT_EQ(handler->timeSlotNumber(), kSlot + 1);
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"2:G@6x3", "2:G@6x3"}));
    handler->handleCertificate(certificate(kPrepare, "G", {1, 2, 3}, kSlot + 1));
    EXPECT_EQ(sentCertificates().size(), 2U);

    // The proposal and the votes of the clock's slot are refused from then on.
    network.sent.clear();
    // The handler is at slot 6 and the clock at 5. Being one slot ahead is allowed after such a
    // certificate and sets off no reset, so slot 5 is simply over for this node.
    handler->addBlock(proposal("A"));
    votes(kPrepare, "A", {2});
    EXPECT_TRUE(network.sent.empty());
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::IDLE);
}

// A certificate that comes before its proposal is parked. A producer may not commit a block it has
// not validated fully, and a COMMIT certificate alone does not get it there. Instead of storing
// the block the handler gives the slot up and asks for a tip check, so the block can be fetched
// from peers.
TEST_F(PendingBlockHandlerTest, ParkedCommitCertificateOnAProducerWithoutFullValidationRestartsTheSlot) {
    handler->handleCertificate(certificate(kCommit, "A", {1, 2, 3}));
    EXPECT_EQ(handler->timeSlotNumber(), kSlot);
    handler->addBlock(proposal("A"));  // the PREPARE vote replays the parked certificate
    EXPECT_FALSE(handler->blockAdded());
    // Unlike the check for a proposal ahead of the tip, this one names no height to reach.
    EXPECT_EQ(sync.tipChecks, (std::vector<std::optional<int64_t>>{std::nullopt}));
    EXPECT_EQ(handler->timeSlotNumber(), 0);
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::IDLE);
}

// With the PREPARE certificate parked as well, the replay goes through both stages in order: the
// first one brings the full validation and the own COMMIT vote, and after that the COMMIT
// certificate may store the block.
TEST_F(PendingBlockHandlerTest, PrepareThenCommitCertificateCommitOnAProducer) {
    handler->handleCertificate(certificate(kPrepare, "A", {1, 2, 3}));
    handler->handleCertificate(certificate(kCommit, "A", {1, 2, 3}));
    handler->addBlock(proposal("A"));
    EXPECT_TRUE(handler->blockAdded());
    // Stages certified by peers: this node emits no certificate of its own. The PREPARE certificate opened the
    // slot, so its replay relays it once more; the COMMIT one was relayed in the slot already.
    EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"2:A@5x3", "3:A@5x3", "2:A@5x3"}));
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0", "3:A:p0"}));
}

// The replay of parked certificates hangs on the node's own PREPARE vote, which an outsider never
// casts. The proposal therefore commits nothing here, and neither do two COMMIT votes; the third
// one does.
TEST_F(PendingBlockHandlerTest, NonProducerKeepsAParkedCertificateAndCommitsOnALaterCommitVote) {
    actAs(outsider);
    handler->handleCertificate(certificate(kCommit, "A", {1, 2, 3}));
    handler->addBlock(proposal("A"));
    EXPECT_FALSE(handler->blockAdded());
    votes(kCommit, "A", {1, 2});
    EXPECT_FALSE(handler->blockAdded());
    votes(kCommit, "A", {3});
    EXPECT_TRUE(handler->blockAdded());
}

// The same three COMMIT votes end in three ways: the block is stored, the slot is restarted with a
// tip check, or, when no proposal is held, the handler just stays in the slot. The certificate
// goes out in every case, since the quorum is real for other nodes whatever this one can do with
// it.
TEST_F(PendingBlockHandlerTest, CommitQuorumOutcomes) {
    const struct {
        const char* name;
        bool producer;
        bool holdsProposal;
        bool tipMoved;
        bool committed;
        bool restarted;
    } cases[] = {
        {"producer without full validation", true, true, false, false, true},
        {"non-producer", false, true, false, true, false},
        {"without the proposal", false, false, false, false, false},
        {"the tip moved away", false, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tip = std::make_shared<MainBlock>(900, 10, "prev", "tip", "", producers[3].publicKey, "", "", "");
        ledger.tip = ledger.lastMain = tip;
        ledger.added.clear();
        network.sent.clear();
        sync.tipChecks.clear();
        // Removed before actAs() reads it, so each case starts with no votes on record.
        std::filesystem::remove(dir.path() / OwnVoteRecord::FILE_NAME);
        actAs(c.producer ? producers[0] : outsider);
        if (c.holdsProposal) handler->addBlock(proposal("A"));
        if (c.tipMoved) {
            // Moved only after the proposal was accepted, so the block linked onto the tip at
            // intake but no longer does at the quorum.
            ledger.tip = std::make_shared<MainBlock>(901, 11, "tip", "other", "", producers[3].publicKey, "", "", "");
        }
        votes(kCommit, "A", {1, 2, 3});
        EXPECT_EQ(handler->blockAdded(), c.committed);
        EXPECT_EQ(!ledger.added.empty(), c.committed);
        EXPECT_EQ(!sync.tipChecks.empty(), c.restarted);
        // A restart sets the slot number back to 0, so the next message enters the clock's slot
        // afresh.
        EXPECT_EQ(handler->timeSlotNumber(), c.restarted ? 0 : kSlot);
        EXPECT_EQ(sentCertificates(), (std::vector<std::string>{"3:A@5x3"}));
    }
}

TEST_F(PendingBlockHandlerTest, EmittedCertificateCarriesEveryFirstVoteOwnIncluded) {
    // A slot other than the default shows that the certificate carries the slot of the votes.
    ledger.clockSlot = 8;
    handler->addBlock(proposal("A"));
    votes(kCommit, "A", {2, 3}, 8);
    // Own, p2 and p3 complete PREPARE, and the own COMMIT vote joins the two already counted.
    votes(kPrepare, "A", {2, 3}, 8);  // own COMMIT vote: the third, no commit yet
    network.sent.clear();
    votes(kCommit, "A", {1}, 8);
    EXPECT_TRUE(handler->blockAdded());
    const auto certificates = network.of<QuorumCertificateMessage>();
    ASSERT_EQ(certificates.size(), 1U);
    EXPECT_EQ(certificates[0]->getStageId(), kCommit);
    EXPECT_EQ(certificates[0]->getSlot(), 8);
    auto keys = certificates[0]->getPublicKeys();
    // Sorted on both sides because the order of signers in a certificate is not part of what is
    // checked.
    std::ranges::sort(keys);
    auto all = ledger.promoters;
    std::ranges::sort(all);
    EXPECT_EQ(keys, all);  // four entries where three make the quorum
    // The emitted certificate must pass the same kind of check a receiver makes: at least three
    // valid signatures, from keys that the predicate accepts.
    EXPECT_TRUE(certificates[0]->toCertificate().verify(
        3, [&](const std::string& key) { return std::ranges::find(all, key) != all.end(); }));
}

// An error from the ledger that is not a storage failure goes through to the caller, and the block
// stays uncommitted. The quorum remains counted, so the next COMMIT vote tries again, but the
// certificate already sent is not sent twice.
TEST_F(PendingBlockHandlerTest, FailedAddIsRetriedByTheNextCommitVoteWithoutAnotherCertificate) {
    actAs(outsider);
    int failures = 1;
    ledger.onAdd = [&](const auto&) {
        // Throws on the first call only: the counter goes from 1 to 0, and later calls find it no
        // longer positive.
        if (failures-- > 0) throw std::runtime_error("commit check failed");
    };
    handler->addBlock(proposal("A"));
    votes(kCommit, "A", {1, 2});
    EXPECT_THROW(votes(kCommit, "A", {3}), std::runtime_error);
    EXPECT_FALSE(handler->blockAdded());
    votes(kCommit, "A", {0});
    EXPECT_TRUE(handler->blockAdded());
    EXPECT_EQ(sentCertificates().size(), 1U);
}

// A StorageException is treated differently from other errors of the ledger: the handler swallows
// it, keeps the block as owed and logs it once. storeCertified() returns true when nothing is
// owed, either because the block was stored now or because there was none, and false while the
// storage still refuses.
TEST_F(PendingBlockHandlerTest, ACertifiedBlockTheStorageRefusedIsOwedUntilItIsStored) {
    actAs(outsider);
    bool full = true;
    // The lambda captures full by reference, so changing the variable below fills or frees the
    // storage for the same handler.
    ledger.onAdd = [&](const auto&) {
        if (full) throw StorageException("database or disk is full");
    };
    handler->addBlock(proposal("A"));
    votes(kCommit, "A", {1, 2});
    EXPECT_NO_THROW(votes(kCommit, "A", {3})) << "the node's own storage is no fault of the voter";
    EXPECT_FALSE(handler->blockAdded());
    EXPECT_TRUE(
        logged("warning|Block #11 A is certified but could not be stored (Storage failure: database or disk is "
               "full); it is stored once the storage takes writes again"));
    votes(kCommit, "A", {0});
    EXPECT_EQ(logLines(), 1U) << "one line however often it fails";
    EXPECT_FALSE(handler->storeCertified()) << "still full";
    EXPECT_TRUE(ledger.added.empty());

    full = false;
    EXPECT_TRUE(handler->storeCertified());
    ASSERT_EQ(ledger.added.size(), 1U);
    EXPECT_EQ(ledger.added[0]->getHash(), "A");
    EXPECT_TRUE(logged("info|Stored block #11 A, certified while the storage refused writes"));
    EXPECT_TRUE(handler->storeCertified()) << "nothing is owed any more";
    EXPECT_EQ(ledger.added.size(), 1U);

    // Owed, then taken from peers meanwhile: owed no more.
    full = true;
    ledger.clockSlot = kSlot + 1;
    handler->addBlock(proposal("B", 12, "A"));
    // The three votes complete the quorum for B at #12 while the storage refuses, so B is the owed
    // block from here on.
    votes(kCommit, "B", {0, 1, 2}, kSlot + 1);
    EXPECT_FALSE(handler->storeCertified());
    // Another block at #12 is now the tip. The debt ends although the hash differs and the storage
    // is still full, and nothing more is added.
    ledger.tip = std::make_shared<MainBlock>(950, 12, "A", "B2", "", producers[3].publicKey, "", "", "");
    EXPECT_TRUE(handler->storeCertified());
    EXPECT_EQ(ledger.added.size(), 1U);
}

TEST_F(PendingBlockHandlerTest, NeverSignsTwoHashesForOneSlotAcrossRestartsAndSlotRestarts) {
    handler->addBlock(proposal("A"));
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0"}));
    makeHandler();  // a restart: the record is read back from the file
    network.sent.clear();
    // The new handler has no memory of slot 5, so only the record read from the file can refuse B.
    handler->addBlock(proposal("B"));
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::IDLE);
    EXPECT_TRUE(network.sent.empty());  // neither a vote nor the proposal

    handler->addBlock(proposal("A"));  // the same hash may be signed again
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p0"}));
    EXPECT_EQ(sentProposals(), 1U);

    // A COMMIT vote refused by the record still moves the stage on.
    ledger.grid = "grid-2";
    ASSERT_TRUE(record->admit("grid-2", kSlot, kCommit, "Z"));
    ledger.clockSlot = kSlot + 1;
    makeHandler();
    handler->addBlock(proposal("A"));
    // Uses up this node's COMMIT vote of slot 6 for another hash behind the handler's back. The
    // handler's own COMMIT vote for A is then refused, which is why no "3:A:p0" appears below.
    ASSERT_TRUE(record->admit("grid-2", kSlot + 1, kCommit, "Z"));
    network.sent.clear();
    votes(kPrepare, "A", {2, 3}, kSlot + 1);
    EXPECT_EQ(handler->currentStage(), BlockApprovalStage::COMMIT);
    EXPECT_EQ(sentVotes(), (std::vector<std::string>{"2:A:p2", "2:A:p3"}));
}

// All four honest: p0 COMMIT-votes A at #11 in slot 5 and counts only p2's COMMIT vote before the slot closes,
// while p1 commits A on {p0, p1, p2}. In slot 6 p2 proposes C at #11. p0 is bound to A: it must neither vote for
// C nor commit it, and the COMMIT certificate of A that reaches it late commits A.
TEST_F(PendingBlockHandlerTest, ACommitVoteBindsTheNodeToItsBlockInLaterSlots) {
    handler->addBlock(proposal("A"));
    votes(kPrepare, "A", {2, 3});
    ASSERT_EQ(handler->currentStage(), BlockApprovalStage::COMMIT);
    // Own and p2 make two COMMIT votes, one short, so the node ends the slot bound to A without
    // having stored it.
    votes(kCommit, "A", {2});
    EXPECT_FALSE(handler->blockAdded());

    ledger.clockSlot = kSlot + 1;
    ledger.owner = producers[2].publicKey;
    network.sent.clear();
    handler->addBlock(proposal("C", 11, "tip", producers[2].publicKey));
    // p2 and p3 alone are two of three in both stages, so a vote of p0 would be the one that
    // completes a quorum for C.
    votes(kPrepare, "C", {2, 3}, kSlot + 1);
    votes(kCommit, "C", {2, 3}, kSlot + 1);
    EXPECT_EQ(std::ranges::count(sentVotes(), std::string("2:C:p0")), 0);
    EXPECT_EQ(std::ranges::count(sentVotes(), std::string("3:C:p0")), 0);
    EXPECT_TRUE(ledger.added.empty());

    // Certifies slot 5 while the handler is in slot 6; the block it kept from the earlier slot is
    // stored.
    handler->handleCertificate(certificate(kCommit, "A", {0, 1, 2}));
    ASSERT_EQ(ledger.added.size(), 1U);
    EXPECT_EQ(ledger.added[0]->getHash(), "A");
}

// The late COMMIT vote: p0 PREPARE-votes P in slot 5 without seeing its quorum and PREPARE-votes Q in slot 6. P's
// PREPARE certificate of slot 5 that then comes must not draw a COMMIT vote for P: a node never votes in a slot
// below one it voted in, so a lock released by Q's certificate can never complete P's quorum as well.
TEST_F(PendingBlockHandlerTest, NoVoteForAnEarlierSlotOnceALaterOneIsVotedIn) {
    handler->addBlock(proposal("P"));
    ledger.clockSlot = kSlot + 1;
    ledger.owner = producers[2].publicKey;
    // P drew only a PREPARE vote, which does not bind the node as a COMMIT vote would, so it is
    // free to vote for Q.
    handler->addBlock(proposal("Q", 11, "tip", producers[2].publicKey));
    handler->handleCertificate(certificate(kPrepare, "P", {1, 2, 3}));
    // These votes are for slot 5 by default, which is over for the handler, so they can't add up
    // to a quorum for P.
    votes(kCommit, "P", {1, 2});
    // With the own vote they give Q its PREPARE quorum, and the node COMMIT-votes Q in slot 6.
    votes(kPrepare, "Q", {2, 3}, kSlot + 1);
    std::vector<std::string> own;
    for (const auto& vote : sentVotes()) {
        // Relayed votes of peers are left out, since only this node's own signatures matter here.
        if (vote.ends_with(":p0")) own.push_back(vote);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"2:P:p0", "2:Q:p0", "3:Q:p0"}));
    // The record enforces the rule by itself: a COMMIT vote in slot 5 is refused after slot 6 even
    // though this node never cast one there.
    EXPECT_FALSE(record->admit(ledger.grid, kSlot, kCommit, "P"));
    EXPECT_TRUE(ledger.added.empty());
}

}  // namespace
}  // namespace velmora
