// Verifying a quorum certificate of 21 producers, against the raw signature verify rate of one core measured in
// the same run: a valid certificate costs one signature test per entry, and a refused one stops at the first
// failing entry whatever number of entries it carries.
// items_per_second counts signature tests; vs_verify is that rate over the raw verify rate (near 1 when the
// vote-text rebuild and the key checks cost little beside the signature itself).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "BenchReference.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/QuorumCertificate.h"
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

}  // namespace
}  // namespace velmora
