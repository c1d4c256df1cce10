// The JSON-RPC hot path: one small call and a 50-call batch through the dispatcher (parse, checks, method
// table, write), with the bare parse and write of the same body as the reference; and the limiter's
// tryAcquire on 1 and 16 threads over 1 and 10,000 client keys, with one global mutex around a plain map as the
// reference.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/ledger/ScratchDatabase.h"
#include "velmora/api/ApiRateLimitFilter.h"
#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/util/Clock.h"

namespace {

using namespace velmora;

// The method table with one cheap method without a transaction, so that the figure is the transport's.
class BenchRpcService : public VelmoraRpcService {
public:
    explicit BenchRpcService(Database& database) : VelmoraRpcService(database) {
        add(
            "bench_echo", {"value"}, "Echo", [](const Params& p) { return Json::string(p.string("value")); }, Tx::NONE);
    }
};

struct RpcSetup {
    std::unique_ptr<test::ScratchDatabase> scratch = test::ScratchDatabase::open(Dialect::SQLITE, "bench-rpc");
    BenchRpcService rpc{scratch->db()};
    ApiRateLimitProperties limits;
    RpcDispatcher dispatcher{rpc, limits};
};

RpcSetup& setup() {
    static RpcSetup s;
    return s;
}

const std::string kCall = R"({"jsonrpc":"2.0","method":"bench_echo","id":17,"params":["0x3f2a9c0b1d"]})";

std::string batch50() {
    std::string body = "[";
    for (int i = 0; i < 50; ++i) body += (i ? "," : "") + kCall;
    return body + "]";
}

void BM_DispatchSmallCall(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(setup().dispatcher.handle(kCall));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchSmallCall);

void BM_DispatchBatch50(benchmark::State& state) {
    const std::string body = batch50();
    for (auto _ : state) benchmark::DoNotOptimize(setup().dispatcher.handle(body));
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_DispatchBatch50);

// Reference: parse and write the same body, nothing else.
void BM_ParseWriteSmallCall(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(kCall).write());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseWriteSmallCall);

void BM_ParseWriteBatch50(benchmark::State& state) {
    const std::string body = batch50();
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(body).write());
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ParseWriteBatch50);

std::vector<std::string> keys(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    return out;
}

struct LimiterSetup {
    Clock clock;
    ApiRateLimitProperties properties = [] {
        ApiRateLimitProperties p;
        p.setBurst(1'000'000'000);  // never runs dry: every call takes the granting path
        p.setPerSecond(1e9);
        return p;
    }();
    ApiRateLimitFilter filter{properties, clock};
    std::vector<std::string> one = keys(1);
    std::vector<std::string> many = keys(10'000);
};

LimiterSetup& limiter() {
    static LimiterSetup s;
    return s;
}

void BM_TryAcquire(benchmark::State& state) {
    const auto& ks = state.range(0) == 1 ? limiter().one : limiter().many;
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(limiter().filter.tryAcquire(ks[i++ % ks.size()], 1'700'000'000'000));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryAcquire)->Arg(1)->Arg(10'000)->Threads(1)->Threads(16)->UseRealTime();

// Reference: the same refill arithmetic under one global mutex over a plain map.
struct NaiveLimiter {
    std::mutex mutex;
    std::unordered_map<std::string, std::pair<double, int64_t>> buckets;
    bool tryAcquire(const std::string& key, int64_t now) {
        std::lock_guard lock(mutex);
        auto [it, created] = buckets.try_emplace(key, 1e9, now);
        auto& [tokens, last] = it->second;
        tokens = std::min(1e9, tokens + static_cast<double>(now - last) / 1000.0 * 1e9);
        last = now;
        if (tokens < 1) return false;
        tokens -= 1;
        return true;
    }
};

void BM_NaiveTryAcquire(benchmark::State& state) {
    static NaiveLimiter naive;
    const auto& ks = state.range(0) == 1 ? limiter().one : limiter().many;
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) benchmark::DoNotOptimize(naive.tryAcquire(ks[i++ % ks.size()], 1'700'000'000'000));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NaiveTryAcquire)->Arg(1)->Arg(10'000)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
