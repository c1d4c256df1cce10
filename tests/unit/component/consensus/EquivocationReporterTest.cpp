/*
 * Follows a double vote from the reporter's queue into a signed slashing transaction, the pool and
 * the network, over a real ledger and database. SetUp() builds the ledger with a fixed clock and
 * start() seeds the producers and creates the reporter. Reports are worked off in the background,
 * so a test calls awaitIdle() before it looks at the pool, the log or the network. The cases cover
 * the exact transaction, nonces, refusals, epochs, the queue limit and the use of one vote both in
 * a certificate and as evidence.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/block/Ledger.h"
#include "support/DbFixture.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/component/consensus/EquivocationReporter.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/entity/transaction/SignedTransaction.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/model/message/SlashingTransactionMessage.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/EvidenceEpochs.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora::test {
namespace {

// Keeps what is broadcast; while held, the first broadcast waits for release() after telling entered().
class GatedNetwork : public NetworkApiService {
public:
    void broadcast(std::shared_ptr<const Message> message) override {
        std::unique_lock lock(mutex_);
        // Stored before the wait, so messages() already shows a broadcast that is being held.
        messages_.push_back(std::move(message));
        if (held_) {
            entered_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, which lets the test thread call messages() and release()
            // meanwhile. There is no timeout: a held broadcast stays here until release().
            changed_.wait(lock, [this] { return !held_; });
        }
    }
    void sendToAddress(std::shared_ptr<const Message>, const NodeInfo&) override {}
    int32_t getConnectionSize() const override { return 0; }
    int32_t networkSize() const override { return 1; }
    std::optional<int64_t> bytesReadFrom(const NodeInfo&) const override { return std::nullopt; }

    void hold() {
        std::lock_guard lock(mutex_);
        // Takes effect at the next broadcast, so it has to be called before the report that should
        // get stuck.
        held_ = true;
    }
    void awaitEntered() {
        std::unique_lock lock(mutex_);
        // The flag is never cleared, so this marks the first held broadcast only; after a second
        // hold() it would return at once.
        changed_.wait(lock, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    std::vector<std::shared_ptr<const Message>> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<const Message>> messages_;
    bool held_ = false;
    bool entered_ = false;
};

// 64 hex digits, the length of a SHA-256 hash written in hex.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// A vote of `voter` signed the way the pending block handler signs: one SHA-256 of the vote text.
BlockApprovalMessage signedVote(const TestKey& voter, int32_t stage, const std::string& hash, int64_t slot) {
    BlockApprovalMessage vote(stage, hash, voter.publicHex(), slot);
    // Signed last, because the hash is taken over the finished vote text.
    vote.setSignature(SignatureUtils::sign(HashUtils::sha256(vote.getBytes()), voter.key.getPrivate()));
    return vote;
}

// A ledger with node key A over a migrated database on both dialects; the anchors A, B and C are the active
// producers unless a test seeds others. The reporter sends to the same network as the ledger's pool.
class EquivocationReporterTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function, so it is
        // checked again here. TearDown() still runs afterwards and has to cope with a null ledger
        // and an empty dir.
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        // The process id separates test processes that run in parallel, and the counter separates
        // the tests within one process.
        static std::atomic<int> next{0};
        dir = std::filesystem::temp_directory_path() /
              ("velmora-reporter-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
        ledger = std::make_unique<Ledger>(db(), consensus, keyA(), dir, &network);
        // A fixed clock lets the tests compare the transaction's timestamp exactly.
        ledger->ctx.clock->setFixed(GENESIS_TS + 15000);
        // Set up before start() builds the reporter, so its lines are captured from the beginning.
        sink = captureLogger("EquivocationReporter");
    }
    void TearDown() override {
        // The reporter was built on parts of the ledger's context, and the ledger on the database,
        // so they are taken down in that order, with the base class last.
        reporter.reset();
        ledger.reset();
        std::error_code ignored;
        // The path is empty if SetUp() returned early, and then there is nothing to remove.
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
        DbFixture::TearDown();
    }
    void start(const std::vector<const TestKey*>& anchors = {&keyA(), &keyB(), &keyC()}) {
        // Seeding comes before the reporter is built, so the active producers are in place when it
        // starts.
        ledger->seed(anchors);
        LedgerContext& c = ledger->ctx;
        reporter = std::make_unique<EquivocationReporter>(*c.nodeKeyHolder, *c.cryptoService, *c.txManager, network,
                                                          *c.chainSpec, *c.clock, *c.evidenceEpochs);
    }
    // Reports the offender's PREPARE or COMMIT votes for A then B at the slot.
    void reportDoubleVote(const TestKey& offender, int32_t stage, int64_t slot) {
        // The two votes share signer, stage and slot and differ only in the hash, which is what
        // makes them a double vote.
        const auto a = signedVote(offender, stage, kHashA, slot);
        const auto b = signedVote(offender, stage, kHashB, slot);
        reporter->report(offender.publicHex(), b.getSlot(), b.getStageId(), a.getHash(), *a.getSignature(), b.getHash(),
                         *b.getSignature());
    }
    std::vector<std::shared_ptr<UnconfirmedSlashingTx>> pooledReports() {
        std::vector<std::shared_ptr<UnconfirmedSlashingTx>> out;
        // Reports are sent under the node's own key, so A's address finds them whoever the
        // offender is.
        for (const auto& tx : ledger->ctx.uTransactionRepo->findAllBySenderAddress(keyA().address())) {
            if (auto s = std::dynamic_pointer_cast<UnconfirmedSlashingTx>(tx)) out.push_back(s);
        }
        // Sorted by nonce, so that the last element is the newest report whatever order the
        // repository returns.
        std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x->getNonce() < y->getNonce(); });
        return out;
    }
    void expectRefused(int reports, const std::string& failure);
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& line : sink->lines()) {
            // The level is checked here, so a line logged at another level fails whichever test
            // reads the warnings.
            EXPECT_EQ(line.level, spdlog::level::warn) << line.text;
            out.push_back(line.text);
        }
        return out;
    }
    std::vector<std::string> broadcastHashes() {
        std::vector<std::string> out;
        for (const auto& m : network.messages()) {
            const auto* slashing = dynamic_cast<const SlashingTransactionMessage*>(m.get());
            // A message of another type is kept as a placeholder, so it still shows up in the
            // count and in the comparison.
            out.push_back(slashing ? slashing->getHash() : "other message");
        }
        return out;
    }

    ConsensusProperties consensus;
    // Declared before the ledger and the reporter, which both send through it, so it is destroyed
    // after them.
    GatedNetwork network;
    std::filesystem::path dir;
    std::unique_ptr<Ledger> ledger;
    std::shared_ptr<CapturingSink> sink;
    std::unique_ptr<EquivocationReporter> reporter;
};

// The loop runs both stages on one ledger, so the expected numbers grow with the stage. Stage 2
// uses slot 814, nonce 0, and leaves 1 report and 2 broadcasts; stage 3 uses slot 815, nonce 1,
// and leaves 2 reports and 4 broadcasts.
TEST_P(EquivocationReporterTest, ADoubleVoteBecomesASignedZeroFeeReportInThePoolSentTwice) {
    start();
    for (const int32_t stage : {2, 3}) {
        SCOPED_TRACE(stage);
        const int64_t slot = 812 + stage;
        const auto a = signedVote(keyB(), stage, kHashA, slot);
        const auto b = signedVote(keyB(), stage, kHashB, slot);
        reporter->report(keyB().publicHex(), slot, stage, kHashA, *a.getSignature(), kHashB, *b.getSignature());
        reporter->awaitIdle();

        const auto reports = pooledReports();
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(stage - 1));
        // The highest nonce comes last, so this is the report made in this round.
        const UnconfirmedSlashingTx& tx = *reports.back();
        EXPECT_EQ(tx.getOffenderPublicKey(), keyB().publicHex());
        EXPECT_EQ(tx.getSlot(), slot);
        EXPECT_EQ(tx.getStageId(), stage);
        EXPECT_EQ(tx.getHashA(), kHashA);
        EXPECT_EQ(tx.getSignatureA(), *a.getSignature());
        EXPECT_EQ(tx.getHashB(), kHashB);
        EXPECT_EQ(tx.getSignatureB(), *b.getSignature());
        EXPECT_EQ(tx.getFee().compareTo(Decimal()), 0);
        EXPECT_EQ(tx.getSenderAddress(), keyA().address());
        EXPECT_EQ(tx.getPublicKey(), keyA().publicHex());
        EXPECT_EQ(tx.getTimestamp(), GENESIS_TS + 15000);
        EXPECT_EQ(tx.getNonce(), stage - 2);

        // The preimage with the slot before the stage, and the nonce inside it.
        const std::string payload = keyB().publicHex() + std::to_string(slot) + std::to_string(stage) + kHashA +
                                    *a.getSignature() + kHashB + *b.getSignature();
        // The preimage is rebuilt here from its parts, so a change in the order or content of the
        // signed fields shows up as a different hash.
        const Bytes preimage = SignedTransaction::preimage(*ledger->ctx.chainSpec, tx.getTimestamp(), Decimal(),
                                                           tx.getNonce(), keyA().address(), asBytes(payload));
        // The transaction hash is the double SHA-256 of the preimage, and the signature checked
        // next is over the bytes of that hash.
        EXPECT_EQ(tx.getHash(), HashUtils::doubleSha256Hex(preimage));
        EXPECT_TRUE(
            SignatureUtils::verify(ByteUtils::fromHexString(tx.getHash()), tx.getSignature(), keyA().key.getPublic()));

        // Once from the pool's admission, once more from the reporter.
        const auto sent = broadcastHashes();
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(2 * (stage - 1)));
        EXPECT_EQ(sent[sent.size() - 2], tx.getHash());
        EXPECT_EQ(sent.back(), tx.getHash());
        EXPECT_EQ(warnings().back(), "Reported equivocation by " + keyB().publicHex() + " at slot " +
                                         std::to_string(slot) + " (stage " + std::to_string(stage) + ")");
    }
}

// All three are queued before the test waits, so each nonce has to take the reports before it into
// account: 0, 1 and 2. B appears twice, but at different slots and stages, so its second report is
// a separate offence.
TEST_P(EquivocationReporterTest, ReportsInARowGetConsecutiveNonces) {
    start();
    reportDoubleVote(keyB(), 2, 40);
    reportDoubleVote(keyC(), 2, 40);
    reportDoubleVote(keyB(), 3, 41);
    reporter->awaitIdle();
    const auto reports = pooledReports();
    ASSERT_EQ(reports.size(), 3u);
    const std::vector<std::string> offenders{keyB().publicHex(), keyC().publicHex(), keyB().publicHex()};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i]->getNonce(), static_cast<int64_t>(i));
        EXPECT_EQ(reports[i]->getOffenderPublicKey(), offenders[i]);
    }
    EXPECT_EQ(warnings().size(), 3u);
}

// The last of `reports` copies of B's PREPARE double vote at slot 812 is refused with `failure`: logged, and
// nothing of it is pooled or sent.
void EquivocationReporterTest::expectRefused(int reports, const std::string& failure) {
    // The copies before the last are expected to succeed. With 1 report nothing is pooled or sent;
    // with 2, the first leaves 1 pooled report and 2 broadcasts, and the second adds nothing.
    for (int i = 0; i < reports; ++i) reportDoubleVote(keyB(), 2, 812);
    reporter->awaitIdle();
    const auto lines = warnings();
    // An assertion rather than an expectation, because back() on an empty vector is undefined.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(reports));
    EXPECT_EQ(lines.back(), "Failed to report equivocation by " + keyB().publicHex() + ": " + failure);
    EXPECT_EQ(pooledReports().size(), static_cast<std::size_t>(reports - 1));
    EXPECT_EQ(network.messages().size(), static_cast<std::size_t>(2 * (reports - 1)));
}

TEST_P(EquivocationReporterTest, OnlyPairsOfTheCurrentEpochAreReported) {
    start();
    // An epoch-1 block, then epoch 2 with the same producers and a block of its own.
    const auto earlier = ledger->storeHeader(GENESIS_TS + 2000, keyB());
    // The producers stay the same, so the votes below differ in the epoch of their blocks and not
    // in who may sign.
    ledger->storeGenesis(GENESIS_TS + 4000, 2, {keyA().publicHex(), keyB().publicHex(), keyC().publicHex()});
    const auto current = ledger->storeHeader(GENESIS_TS + 6000, keyB());
    // Signs as B for PREPARE at slot 3, so that only the block hash differs between the votes.
    const auto vote = [&](const std::string& hash) { return *signedVote(keyB(), 2, hash, 3).getSignature(); };
    // B's honest votes at slot 3 of the two epochs look like a double vote: not reported, nothing sent.
    reporter->report(keyB().publicHex(), 3, 2, earlier->getHash(), vote(earlier->getHash()), current->getHash(),
                     vote(current->getHash()));
    reporter->awaitIdle();
    EXPECT_TRUE(pooledReports().empty());
    EXPECT_TRUE(network.messages().empty());
    EXPECT_EQ(warnings(), std::vector<std::string>{"Not reporting the votes of " + keyB().publicHex() +
                                                   " at slot 3 (stage 2): they name blocks of two epochs"});
    // Two votes of this epoch are.
    reporter->report(keyB().publicHex(), 3, 2, current->getHash(), vote(current->getHash()), kHashA, vote(kHashA));
    reporter->awaitIdle();
    // The only report in the pool comes from the second pair. kHashA names no block stored by this
    // test, and that does not keep the pair from being reported.
    EXPECT_EQ(pooledReports().size(), 1u);
}

TEST_P(EquivocationReporterTest, ANodeOutsideTheActiveSetOnlyLogsTheRefusal) {
    // The node's own key A is left out of the producers, so the report is refused because of its
    // sender, not its evidence.
    start({&keyB(), &keyC()});
    expectRefused(1, "Only an active promoter may submit a slashing report");
}

TEST_P(EquivocationReporterTest, TheSameOffenceReportedTwiceIsRefusedTheSecondTime) {
    start();
    // The slot, stage and offender identify the offence, here "812:2" and B, and the first copy is
    // still in the pool when the second is handled.
    expectRefused(2, "Offense 812:2 by " + keyB().publicHex() + " is already pending");
}

TEST_P(EquivocationReporterTest, NothingIsReportedWhileTheNodeIsNotSynchronized) {
    start();
    // Set after start(), so that seeding and building the reporter happen while the node still
    // counts as synchronised.
    ledger->node.syncStatus.status = SyncStatus::NOT_SYNCHRONIZED;
    expectRefused(1, "Application is not synchronized!");
}

// One report is held in its broadcast while others fill the queue behind it. The limit counts
// waiting reports, not the running one, so 1 + 1024 are accepted and the next two are dropped.
TEST_P(EquivocationReporterTest, TheQueueHoldsAThousandTwentyFourReports) {
    start();
    network.hold();
    reportDoubleVote(keyB(), 2, 1);
    // Without this wait the first report might still be in the queue and take one of its 1024
    // places, and a copy queued below would be dropped.
    network.awaitEntered();  // the first report runs and waits inside its admission's broadcast

    for (std::size_t i = 0; i < EquivocationReporter::MAX_QUEUED_REPORTS; ++i) reportDoubleVote(keyC(), 2, 100);
    // The first report logs its line only after its broadcasts, and none of the 1024 has been
    // dropped, so the log is still empty.
    EXPECT_TRUE(warnings().empty());
    reportDoubleVote(keyC(), 3, 2000);
    reportDoubleVote(keyC(), 3, 2001);
    // Drops are logged at once in the calling thread's turn, while the first report is still held,
    // so they come ahead of every other line.
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Dropping the equivocation report by " + keyC().publicHex() +
                                                        " at slot 2000 (stage 3): 1024 reports are waiting already",
                                                    "Dropping the equivocation report by " + keyC().publicHex() +
                                                        " at slot 2001 (stage 3): 1024 reports are waiting already"}));

    // The waiting ones still run, in order: the first of them is admitted, every copy after it is refused.
    network.release();
    reporter->awaitIdle();
    const auto lines = warnings();
    // Two drops, the held report and the 1024 waiting ones make 1027 lines.
    ASSERT_EQ(lines.size(), 2 + 1 + EquivocationReporter::MAX_QUEUED_REPORTS);
    EXPECT_EQ(lines[2], "Reported equivocation by " + keyB().publicHex() + " at slot 1 (stage 2)");
    EXPECT_EQ(lines[3], "Reported equivocation by " + keyC().publicHex() + " at slot 100 (stage 2)");
    EXPECT_EQ(lines.back(), "Failed to report equivocation by " + keyC().publicHex() + ": Offense 100:2 by " +
                                keyC().publicHex() + " is already pending");
    // One for B at slot 1 and one for C at slot 100; the other 1023 copies were refused and the
    // dropped reports never ran.
    EXPECT_EQ(pooledReports().size(), 2u);
}

// Ties the two uses of a vote together: if the certificate and the slashing check disagreed on the
// signed text or the hashing, one of them would reject the signature made here.
TEST_P(EquivocationReporterTest, AVoteSignedHereStandsInACertificateAndInASlashingReport) {
    start();
    const auto producers = ledger->ctx.epochService->promotersPublicKeys();
    ASSERT_EQ(producers.size(), 3u);
    std::vector<SignedVote> entries;
    // B comes last on purpose of the index used below: entries[2] is B's vote.
    for (const TestKey* voter : {&keyC(), &keyA(), &keyB()}) {
        const auto vote = signedVote(*voter, 3, kHashA, 77);
        entries.emplace_back(vote.getPublicKey(), *vote.getSignature());
    }
    const QuorumCertificate certificate(3, kHashA, 77, entries);
    const auto isActive = [&](const std::string& key) {
        return std::find(producers.begin(), producers.end(), key) != producers.end();
    };
    // With three producers the quorum is 2 * 3 / 3 + 1 = 3, so all three votes have to verify.
    EXPECT_TRUE(certificate.verify(3, isActive));  // 2 * 3 / 3 + 1

    // B's vote of that certificate, with B's conflicting vote, is accepted as slashing evidence.
    const auto conflicting = signedVote(keyB(), 3, kHashB, 77);
    reporter->report(keyB().publicHex(), 77, 3, kHashA, entries[2].getSignature(), kHashB, *conflicting.getSignature());
    reporter->awaitIdle();
    ASSERT_EQ(pooledReports().size(), 1u);
    // The signature from the certificate goes into the report unchanged.
    EXPECT_EQ(pooledReports()[0]->getSignatureA(), entries[2].getSignature());
}

// TEST_P bodies run only for the parameters an instantiation supplies, so the suite needs this
// line to run at all.
VELMORA_INSTANTIATE_DB_TEST(EquivocationReporterTest);

}  // namespace
}  // namespace velmora::test
