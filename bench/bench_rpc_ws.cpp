// The WebSocket push of a committed block to 1,000 "newBlocks" subscribers on loopback (the per-client bound
// raised through its setting), on a ledger whose block holds 100 transfers:
// - BM_CommitBlock: building and committing such a block (the reference of the listener's cost);
// - BM_RawBroadcast1000: the same 1,000 notification texts handed straight to the connections, until the last
//   client has read its frame (the reference of the push: the transport alone);
// - BM_PushNewBlock1000: the listener call on the committing thread, then the whole push until the last client
//   has read its frame. Counters: listener_us (wall) and listener_cpu_us (the thread's CPU time) and
//   last_frame_ms (means), listener_vs_commit (wall) and
//   last_frame_vs_raw (ratios against the references above, measured earlier in this run).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReference.h"
#include "RpcWsWorld.h"
#include "velmora/api/rpc/RpcWebSocketHandler.h"
#include "velmora/api/server/HttpServer.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kSubscribers = 1000;
constexpr int kTransfers = 100;

// Subscribers that count the frames they read, on one client thread.
class Subscribers {
public:
    Subscribers(uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            auto ws = std::make_unique<websocket::stream<tcp::socket>>(io_);
            ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            ws->handshake("127.0.0.1", "/rpc/ws");
            ws->write(asio::buffer(
                std::string(R"({"jsonrpc":"2.0","method":"velmora_subscribe","params":["newBlocks"],"id":1})")));
            beast::flat_buffer answer;
            ws->read(answer);
            streams_.push_back(std::move(ws));
            buffers_.emplace_back();
        }
        for (std::size_t i = 0; i < streams_.size(); ++i) read(i);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Subscribers() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Waits until `total` frames have been read since the start.
    void await(long total) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_.load() >= total; });
    }
    long frames() const { return frames_.load(); }

private:
    void read(std::size_t i) {
        streams_[i]->async_read(buffers_[i], [this, i](beast::error_code ec, std::size_t) {
            if (ec) return;
            buffers_[i].consume(buffers_[i].size());
            ++frames_;
            { std::lock_guard lock(mutex_); }
            arrived_.notify_all();
            read(i);
        });
    }

    asio::io_context io_;
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> streams_;
    std::vector<beast::flat_buffer> buffers_;
    std::atomic<long> frames_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::thread thread_;
};

struct PushBench : bench::RpcWsWorld {
    std::unique_ptr<Subscribers> subscribers;
    std::vector<HttpServer::WebSocketRoute::Connection> connections;
    std::mutex connectionsMutex;

    PushBench() : RpcWsWorld("bench-rpc-ws") {
        commitFullBlock(kTransfers);
        limits.setEnabled(false);
        limits.setWsMaxConnectionsPerClient(kSubscribers + 1);
        limits.setWsMaxConnections(kSubscribers + 1);
        startEndpoint([this](HttpServer::WebSocketRoute& route) {
            auto opened = route.opened;
            route.opened = [this, opened](const HttpServer::WebSocketRoute::Connection& c) {
                opened(c);
                std::lock_guard lock(connectionsMutex);
                connections.push_back(c);
            };
        });
        subscribers = std::make_unique<Subscribers>(server->port(), kSubscribers);
    }
    ~PushBench() { subscribers.reset(); }
};

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

PushBench& bench() {
    static PushBench b;
    return b;
}

void BM_CommitBlock(benchmark::State& state) {
    PushBench& b = bench();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kTransfers; ++i) b.ledger->pendTransfer(test::userKey(), b.nonce++, "0.5");
        b.ledger->ctx.clock->advance(15000);
        state.ResumeTiming();
        const auto start = bench::SteadyClock::now();
        auto next = b.ledger->ctx.blockManager->createMainBlock();
        b.ledger->ctx.blockManager->add(next);
        seconds += bench::secondsSince(start);
    }
    const double micros = seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["commit_us"] = micros;
    bench::Figures::record("commit_us", micros);
}
BENCHMARK(BM_CommitBlock)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RawBroadcast1000(benchmark::State& state) {
    PushBench& b = bench();
    const auto view = b.rpc->committedBlockView(b.block->getHash(), false);
    const std::string text = R"({"jsonrpc":"2.0","method":"velmora_subscription","params":{"subscription":)"
                             R"("0123456789abcdef","kind":"newBlocks","result":)" +
                             view->write() + "}}";
    double seconds = 0;
    for (auto _ : state) {
        const long target = b.subscribers->frames() + kSubscribers;
        const auto start = bench::SteadyClock::now();
        {
            std::lock_guard lock(b.connectionsMutex);
            for (const auto& c : b.connections) c->send(text);
        }
        b.subscribers->await(target);
        seconds += bench::secondsSince(start);
    }
    const double millis = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["last_frame_ms"] = millis;
    bench::Figures::record("raw_ms", millis);
}
BENCHMARK(BM_RawBroadcast1000)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PushNewBlock1000(benchmark::State& state) {
    PushBench& b = bench();
    double listener = 0;
    double listenerCpu = 0;
    double total = 0;
    for (auto _ : state) {
        const long target = b.subscribers->frames() + kSubscribers;
        const BlockCommittedEvent event = b.nextEvent();
        const double cpu = threadCpuSeconds();
        const auto start = bench::SteadyClock::now();
        b.handler->onBlockCommitted(event);
        listener += bench::secondsSince(start);
        listenerCpu += threadCpuSeconds() - cpu;
        b.subscribers->await(target);
        total += bench::secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    const double listenerMicros = listener * 1e6 / n;
    const double lastFrameMillis = total * 1e3 / n;
    state.counters["listener_us"] = listenerMicros;
    state.counters["listener_cpu_us"] = listenerCpu * 1e6 / n;
    state.counters["last_frame_ms"] = lastFrameMillis;
    bench::ratio(state, "listener_vs_commit", listenerMicros, bench::Figures::get("commit_us"));
    bench::ratio(state, "last_frame_vs_raw", lastFrameMillis, bench::Figures::get("raw_ms"));
}
BENCHMARK(BM_PushNewBlock1000)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora
