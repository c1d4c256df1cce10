// The peer-to-peer network of one in-process node on a scratch SQLite database, listening on an ephemeral
// loopback port, driven by blocking clients:
// - BM_HandshakeCompute: two proofs signed and two verified, what one handshake must compute on both sides
//   together; its rate is the reference of the next.
// - BM_Handshake: a fresh client connection per iteration, greeting, challenge, proof and response; vs_compute
//   is its rate against the compute rate above.
// - BM_PoolAdmission: signed transfers from many funded senders admitted through VelmoraTxManager::add; the
//   reference of the next.
// - BM_GossipAdmission: the same kind of transfers sent over one proven connection, timed from the first write
//   until all of them are in the pool; vs_pool is its rate against the pool's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchReference.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "support/peer/PeerClient.h"
#include "velmora/component/consensus/ConsensusInbox.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/sync/SyncGateway.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/config/NetworkContext.h"
#include "velmora/core/LifecycleStep.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/service/network/PeerGateway.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/HandshakeAuth.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {
namespace {

const std::string kRecipient = "0xcccc000000000000000000000000000000000003";
constexpr auto kReplyWait = std::chrono::seconds(10);
constexpr auto kPoolWait = std::chrono::seconds(60);

Bytes secretOf(uint8_t tag, int index) {
    Bytes secret(32, 0);
    secret[0] = tag;
    secret[30] = static_cast<uint8_t>(index >> 8);
    secret[31] = static_cast<uint8_t>(index & 0xff);
    return secret;
}

Settings nodeSettings() {
    // Port 0 binds an ephemeral one; the only root node is a loopback port nothing listens on, so the connection
    // loop dials no one else's node. The handshake caps are raised above what the benchmark opens.
    return Settings::load({"--node.port=0", "--node.root-nodes=127.0.0.1:1", "--node.max-handshakes=100000",
                           "--node.max-handshakes-per-ip=100000"},
                          {});
}

// One started node: the ledger over its scratch database with a node key and the genesis of the default
// settings, and its network listening on loopback.
struct Node {
    explicit Node(const std::string& tag)
        : scratch(test::ScratchDatabase::open(Dialect::SQLITE, tag)),
          nodeProperties(NodeProperties::fromSettings(nodeSettings())),
          consensus(ConsensusProperties::fromSettings(nodeSettings())) {
        const auto configPath =
            test::writeNodeConfig(scratch->dir() / "node", ByteUtils::toHexString(secretOf(0x37, 1)));
        ledger = std::make_unique<LedgerContext>(test::ledgerInputs(consensus, configPath, gateway, syncStatus),
                                                 scratch->db());
        for (const LifecycleStep& step : ledger->startSteps()) step.run();
        network = std::make_unique<NetworkContext>(NetworkContext::Inputs{
            nodeProperties, *ledger, syncStatus, noSync, noSync, test::testScheduler(), gateway, consensusGateway});
        network->start();
        port = network->nodeServer.boundPort().value();
    }

    test::PeerClient client() const {
        return test::PeerClient("127.0.0.1", port, nodeProperties.getProtocolVersion(), nodeProperties.getExpiry());
    }
    const std::string& digest() const { return ledger->chainSpecHolder->digest(); }

    std::unique_ptr<test::ScratchDatabase> scratch;
    NodeProperties nodeProperties;
    ConsensusProperties consensus;
    PeerGateway gateway;
    ConsensusGateway consensusGateway;
    test::FixedSyncStatus syncStatus;
    SyncGateway noSync;  // no synchroniser: availability and epoch answers are dropped
    std::unique_ptr<LedgerContext> ledger;
    std::unique_ptr<NetworkContext> network;
    int32_t port = 0;
};

void BM_HandshakeCompute(benchmark::State& state) {
    const ChainSpec chain(ConsensusProperties().getNetworkId());
    const ECKey client(secretOf(0x51, 1));
    const ECKey server(secretOf(0x52, 1));
    const std::string clientUid = ByteUtils::toHexString(client.getPublic());
    const std::string serverUid = ByteUtils::toHexString(server.getPublic());
    const std::string clientNonce = HandshakeAuth::newNonce();
    const std::string serverNonce = HandshakeAuth::newNonce();
    for (auto _ : state) {
        const std::string challenge = HandshakeAuth::proof(chain, clientNonce, server.getPrivate());
        benchmark::DoNotOptimize(HandshakeAuth::verify(chain, clientNonce, challenge, serverUid));
        const std::string proof = HandshakeAuth::proof(chain, serverNonce, client.getPrivate());
        benchmark::DoNotOptimize(HandshakeAuth::verify(chain, serverNonce, proof, clientUid));
    }
    state.SetItemsProcessed(state.iterations());
}

// The compute of BM_HandshakeCompute as a rate, measured beside BM_Handshake so that the ratio holds under any
// filter.
double handshakeComputeRate() {
    const ChainSpec chain(ConsensusProperties().getNetworkId());
    const ECKey a(secretOf(0x51, 2));
    const ECKey b(secretOf(0x52, 2));
    const std::string aUid = ByteUtils::toHexString(a.getPublic());
    const std::string bUid = ByteUtils::toHexString(b.getPublic());
    const std::string nonce = HandshakeAuth::newNonce();
    constexpr int kRound = 200;
    const auto start = bench::SteadyClock::now();
    for (int i = 0; i < kRound; ++i) {
        benchmark::DoNotOptimize(
            HandshakeAuth::verify(chain, nonce, HandshakeAuth::proof(chain, nonce, b.getPrivate()), bUid));
        benchmark::DoNotOptimize(
            HandshakeAuth::verify(chain, nonce, HandshakeAuth::proof(chain, nonce, a.getPrivate()), aUid));
    }
    return kRound / bench::secondsSince(start);
}

void BM_Handshake(benchmark::State& state) {
    Node node("hs");
    const ChainSpec chain(node.consensus.getNetworkId());
    const ECKey key(secretOf(0x61, 1));
    const auto start = bench::SteadyClock::now();
    for (auto _ : state) {
        auto client = node.client();
        auto done = client.handshake(chain, key, node.digest(), 1, kReplyWait);
        if (!done.challengeVerified || !done.response) {
            state.SkipWithError("the handshake did not complete");
            return;
        }
    }
    const double rate = static_cast<double>(state.iterations()) / bench::secondsSince(start);
    state.SetItemsProcessed(state.iterations());
    bench::ratio(state, "vs_compute", rate, handshakeComputeRate());
}

constexpr int kTransfers = 2000;
constexpr int kPerSender = 10;

// Funds kTransfers / kPerSender senders in `ledger` and signs kPerSender transfers for each, nonces in order.
std::vector<std::shared_ptr<UnconfirmedTransferTx>> fundedTransfers(LedgerContext& ledger) {
    std::vector<std::shared_ptr<UnconfirmedTransferTx>> txs;
    std::vector<std::shared_ptr<const State>> funded;
    for (int s = 0; s < kTransfers / kPerSender; ++s) {
        const Bytes secret = secretOf(0x41, s + 1);
        const ECKey key(secret);
        const std::string publicKey = ByteUtils::toHexString(key.getPublic());
        funded.push_back(std::make_shared<AccountState>(key.getAddress(), Decimal::parse("1000000"), 0));
        for (int n = 0; n < kPerSender; ++n) {
            auto tx =
                std::make_shared<UnconfirmedTransferTx>(Clock::systemMillis(), Decimal::parse("0.01"), key.getAddress(),
                                                        "", "", "", Decimal::parse("1"), kRecipient);
            tx->setNonce(n);
            tx->setPublicKey(publicKey);
            tx->setHash(HashUtils::doubleSha256Hex(tx->bytes(*ledger.chainSpec)));
            tx->setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx->getHash()), secret));
            txs.push_back(tx);
        }
    }
    WriteGuard write(*ledger.chainLock);
    ledger.stateManager->commit(funded);
    return txs;
}

void BM_PoolAdmission(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        Node node("pool");
        const auto txs = fundedTransfers(*node.ledger);
        const auto start = bench::SteadyClock::now();
        for (const auto& tx : txs) node.ledger->txManager->add(tx);
        const double elapsed = bench::secondsSince(start);
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        state.counters["pool"] = static_cast<double>(node.ledger->txManager->mempoolSize());
    }
    const double rate = static_cast<double>(state.iterations()) * kTransfers / seconds;
    state.SetItemsProcessed(state.iterations() * kTransfers);
    bench::Figures::record("pool_admission", rate);
}

void BM_GossipAdmission(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        Node node("gossip");
        const auto txs = fundedTransfers(*node.ledger);
        auto client = node.client();
        const ChainSpec chain(node.consensus.getNetworkId());
        auto done = client.handshake(chain, ECKey(secretOf(0x61, 2)), node.digest(), 1, kReplyWait);
        const auto* response = dynamic_cast<const GreetingResponseMessage*>(done.response.get());
        if (!done.challengeVerified || response == nullptr || !response->getAccepted()) {
            state.SkipWithError("the connection was not proven");
            return;
        }
        // Frames encoded beforehand: their message time is well inside the node's 10 s window.
        std::vector<Bytes> frames;
        frames.reserve(txs.size());
        for (const auto& tx : txs) frames.push_back(client.encoder().encodeFrame(*MessageUtil::ofUTx(*tx)));

        const auto start = bench::SteadyClock::now();
        for (const auto& frame : frames) client.write(frame);
        const auto deadline = start + kPoolWait;
        while (node.ledger->txManager->mempoolSize() < kTransfers && bench::SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double elapsed = bench::secondsSince(start);
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        const auto pooled = node.ledger->txManager->mempoolSize();
        if (pooled < kTransfers) {
            state.SkipWithError(("only " + std::to_string(pooled) + " transfers reached the pool").c_str());
            return;
        }
    }
    const double rate = static_cast<double>(state.iterations()) * kTransfers / seconds;
    state.SetItemsProcessed(state.iterations() * kTransfers);
    bench::ratio(state, "vs_pool", rate, bench::Figures::get("pool_admission"));
}

BENCHMARK(BM_HandshakeCompute);
BENCHMARK(BM_Handshake)->Iterations(500)->UseRealTime();
BENCHMARK(BM_PoolAdmission)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GossipAdmission)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
