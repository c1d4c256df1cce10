// Verifying a quorum certificate of 21 producers, against the raw signature verify rate of one core measured in
// the same run: a valid certificate costs one signature test per entry, and a refused one stops at the first
// failing entry whatever number of entries it carries.
// items_per_second counts signature tests; vs_verify is that rate over the raw verify rate (near 1 when the
// vote-text rebuild and the key checks cost little beside the signature itself).
// BM_SlotOfVotes: one slot of a 21-producer network on a producer node, through the pending block handler on a
// scripted ledger (validation is not the point here): the proposal, 20 PREPARE and 20 COMMIT votes of the peers,
// the own two votes signed and written to the signed-vote record. checks_per_slot counts the signature tests;
// vs_verify is their rate over the raw verify rate, and vs_slot the slot's handling time over a default slot.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "BenchReference.h"
#include "component/consensus/ConsensusDoubles.h"
#include "velmora/component/consensus/OwnVoteRecord.h"
#include "velmora/component/consensus/PendingBlockHandler.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

constexpr int kProducers = 21;
constexpr int kQuorum = 15;  // 2 * 21 / 3 + 1
const std::string kHash(64, 'c');
constexpr int64_t kSlot = 812;

struct Producers {
    Producers() {
        for (int i = 0; i < kProducers + 1; ++i) {
            const ECKey key(HashUtils::sha256(asBytes("bench producer " + std::to_string(i))));
            const std::string publicKey = ByteUtils::toHexString(key.getPublic());
            const BlockApprovalMessage vote(2, kHash, publicKey, kSlot);
            votes.emplace_back(publicKey, SignatureUtils::sign(HashUtils::sha256(vote.getBytes()), key.getPrivate()));
            if (i < kProducers) active.insert(publicKey);
        }
    }
    std::vector<SignedVote> votes;  // the last one is outside the active set
    std::unordered_set<std::string> active;
};

const Producers& producers() {
    static const Producers p;
    return p;
}

void run(benchmark::State& state, const QuorumCertificate& certificate, bool expected, int signatureTests) {
    const auto& active = producers().active;
    const QuorumCertificate::ActiveTest isActive = [&](const std::string& key) { return active.count(key) > 0; };
    for (auto _ : state) {
        if (certificate.verify(kQuorum, isActive) != expected) state.SkipWithError("unexpected verdict");
    }
    state.SetItemsProcessed(state.iterations() * signatureTests);
}

// The quorum of 15 distinct active signers.
void BM_CertificateVerify_Quorum(benchmark::State& state) {
    const auto& all = producers().votes;
    const QuorumCertificate certificate(2, kHash, kSlot, std::vector<SignedVote>(all.begin(), all.begin() + kQuorum));
    const auto start = bench::SteadyClock::now();
    run(state, certificate, true, kQuorum);
    const double rate = static_cast<double>(state.iterations()) * kQuorum / bench::secondsSince(start);
    bench::ratio(state, "vs_verify", rate, bench::verifyRateOneCore());
}
BENCHMARK(BM_CertificateVerify_Quorum)->Unit(benchmark::kMicrosecond);

// All 21 producers, then an outsider, then 65,514 more entries: refused after 21 signature tests.
void BM_CertificateVerify_RefusedAtTheOutsider(benchmark::State& state) {
    const auto& all = producers().votes;
    std::vector<SignedVote> votes(all.begin(), all.end());
    while (votes.size() < 65536) votes.push_back(all.front());
    const QuorumCertificate certificate(2, kHash, kSlot, std::move(votes));
    const auto start = bench::SteadyClock::now();
    run(state, certificate, false, kProducers);
    const double rate = static_cast<double>(state.iterations()) * kProducers / bench::secondsSince(start);
    bench::ratio(state, "vs_verify", rate, bench::verifyRateOneCore());
}
BENCHMARK(BM_CertificateVerify_RefusedAtTheOutsider)->Unit(benchmark::kMicrosecond);

void BM_SlotOfVotes(benchmark::State& state) {
    using namespace testing_consensus;
    std::vector<Producer> keys;
    for (int i = 0; i < kProducers; ++i) keys.emplace_back(static_cast<uint8_t>(i + 1));
    FakeLedger ledger;
    for (const auto& k : keys) ledger.promoters.push_back(k.publicKey);
    ledger.owner = keys[1].publicKey;
    ledger.publicKey = keys[0].publicKey;
    ledger.privateKey = keys[0].key.getPrivate();
    auto tip = std::make_shared<MainBlock>(900, 10, "prev", "tip", "", keys[3].publicKey, "", "", "");
    ledger.tip = ledger.lastMain = tip;
    FakeSync sync;
    sync.ledger = &ledger;
    FakeNetwork network;
    FakeReports reports;
    ScratchDir dir;
    OwnVoteRecord record(dir.path() / OwnVoteRecord::FILE_NAME);
    const ConsensusProperties properties;
    PendingBlockHandler handler(ledger, network, sync, properties, reports, record);
    // Intake and count test each counted vote; PREPARE votes after the own COMMIT vote and COMMIT votes after the
    // commit are tested at intake only. Fourteen peer votes and the own one make each quorum of 15.
    constexpr int kPeers = kProducers - 1;
    constexpr int kChecks = 2 * (2 * (kQuorum - 1) + (kPeers - (kQuorum - 1)));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++ledger.clockSlot;
        ledger.tip = ledger.lastMain = tip;
        network.sent.clear();
        auto block = std::make_shared<PendingBlockMessage>();
        block->setHeight(11);
        block->setPreviousHash("tip");
        block->setHash("block-" + std::to_string(ledger.clockSlot));
        block->setSignature("sig");
        block->setPublicKey(ledger.owner);
        std::vector<BlockApprovalMessage> prepares, commits;
        for (int i = 1; i < kProducers; ++i) {
            prepares.push_back(keys[i].vote(2, block->getHash(), ledger.clockSlot));
            commits.push_back(keys[i].vote(3, block->getHash(), ledger.clockSlot));
        }
        state.ResumeTiming();
        const auto start = bench::SteadyClock::now();
        handler.addBlock(block);
        for (const auto& v : prepares) handler.handleApproveMessage(v);
        for (const auto& v : commits) handler.handleApproveMessage(v);
        seconds += bench::secondsSince(start);
        if (!handler.blockAdded()) {
            state.SkipWithError("the slot did not commit");
            break;
        }
    }
    if (state.iterations() > 0 && seconds > 0) {
        const double perSlot = seconds / static_cast<double>(state.iterations());
        state.counters["checks_per_slot"] = kChecks;
        bench::ratio(state, "vs_verify", kChecks / perSlot, bench::verifyRateOneCore());
        bench::ratio(state, "vs_slot", perSlot, 15.0);  // the settings' default slot, 12 s + 3 s
    }
}
BENCHMARK(BM_SlotOfVotes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
