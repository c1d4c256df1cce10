// What WebSocket clients that never read cost an honest subscriber: connections that take the upgrade, send 16
// "newBlocks" subscriptions with includeTransactions from height 0 (a replay of blocks of 100 transfers each)
// and then read nothing (a 4 KiB receive buffer), beside one subscriber without replay that reads everything.
// The never-reading connections come from up to 500 client addresses of 127.0.0.0/8, two per address (a client
// holds at most 32 replaying subscriptions), new ones for every round; the connection limits and the rate limit
// keep their defaults (1,024 connections in all, 64 per client).
// - BM_HonestPush/0: the listener call for a committed block until the honest subscriber has read its frame, with
//   no other connection (the reference);
// - BM_HonestPush/100/.. and /1000/..: the same while that many never-reading connections hold their replays,
//   measured right after all of them have subscribed (second argument 0: while their first hand-overs are still
//   made) or 1 s later (1000: every one of them waits for its client). A connection whose write has waited 5 s
//   is closed, so the measurement stays within those seconds; still_open counts them at its end.
// Counters: push_ms (mean), push_vs_none (against /0 of this run), rss_mb (resident after the pushes),
// rss_growth_mb (against the resident size before the first never-reading connection).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReference.h"
#include "RpcWsWorld.h"

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kBlocks = 12;
constexpr int kTransfers = 100;
constexpr int kSubscriptions = 16;
constexpr int kPushes = 20;

double residentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A masked client text frame (mask 0: the payload goes as it is).
std::string clientFrame(const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(0x81);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((payload.size() >> 8) & 0xFF);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    frame.append(4, '\0');
    return frame + payload;
}

// A connection that upgrades, subscribes and never reads again; its socket closes with it.
class NeverReading {
public:
    NeverReading(uint16_t port, const std::string& source) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            throw std::runtime_error("cannot connect from " + source);
        }
        send(
            "GET /rpc/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // The answer to the upgrade is the last thing it reads.
        std::string head;
        char ch = 0;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &ch, 1, 0) == 1) head += ch;
        if (head.find(" 101 ") == std::string::npos) throw std::runtime_error("upgrade refused: " + head);
        const std::string subscribe =
            clientFrame(R"({"jsonrpc":"2.0","method":"velmora_subscribe","params":["newBlocks",{"fromHeight":0,)"
                        R"("includeTransactions":true}],"id":1})");
        std::string frames;
        for (int i = 0; i < kSubscriptions; ++i) frames += subscribe;
        send(frames);
    }
    ~NeverReading() {
        if (fd_ >= 0) ::close(fd_);
    }
    NeverReading(const NeverReading&) = delete;
    NeverReading& operator=(const NeverReading&) = delete;

private:
    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }
    int fd_ = -1;
};

// The honest subscriber: one "newBlocks" subscription without replay, every frame read on its own thread.
class Honest {
public:
    explicit Honest(uint16_t port) : ws_(io_) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/rpc/ws");
        ws_.write(asio::buffer(
            std::string(R"({"jsonrpc":"2.0","method":"velmora_subscribe","params":["newBlocks"],"id":1})")));
        beast::flat_buffer answer;
        ws_.read(answer);
        read();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Honest() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    long frames() const { return frames_.load(); }
    bool await(long total, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, bound, [&] { return frames_.load() >= total; });
    }

private:
    void read() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            buffer_.consume(buffer_.size());
            {
                std::lock_guard lock(mutex_);
                ++frames_;
            }
            arrived_.notify_all();
            read();
        });
    }

    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
    std::atomic<long> frames_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::thread thread_;
};

struct SlowClientsBench : bench::RpcWsWorld {
    std::unique_ptr<Honest> honest;
    double baseResident = 0;

    SlowClientsBench() : RpcWsWorld("bench-ws-slow") {
        for (int b = 0; b < kBlocks; ++b) commitFullBlock(kTransfers);
        startEndpoint();
        honest = std::make_unique<Honest>(server->port());
        baseResident = residentMegabytes();
    }
    ~SlowClientsBench() { honest.reset(); }
};

SlowClientsBench& bench() {
    static SlowClientsBench b;
    return b;
}

void BM_HonestPush(benchmark::State& state) {
    SlowClientsBench& b = bench();
    const int count = static_cast<int>(state.range(0));
    // Each round from client addresses of its own (127.<10 + round>.x.y): rate-limit buckets start full.
    static int round = 0;
    const std::string prefix = "127." + std::to_string(10 + ++round) + ".";
    // Made by 20 threads at once, so that all are there before the first has waited 5 s.
    std::vector<std::unique_ptr<NeverReading>> hogs(static_cast<std::size_t>(count));
    {
        std::vector<std::jthread> makers;
        for (int t = 0; t < 20; ++t) {
            makers.emplace_back([&, t] {
                for (int i = t; i < count; i += 20) {
                    const int address = i / 2;  // two connections of 16 replays each per client address
                    hogs[static_cast<std::size_t>(i)] =
                        std::make_unique<NeverReading>(b.server->port(), prefix + std::to_string(1 + address / 250) +
                                                                             "." + std::to_string(1 + address % 250));
                }
            });
        }
    }
    // Every subscription taken (the honest one besides).
    const std::size_t expected = static_cast<std::size_t>(count) * kSubscriptions + 1;
    const auto waitStart = bench::SteadyClock::now();
    while (b.handler->subscriptionsSnapshot().size() < expected && bench::secondsSince(waitStart) < 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.counters["subscribed_s"] = bench::secondsSince(waitStart);
    // Their first hand-overs (each connection's window) are under way now; the figure is taken once those have
    // been made, while every one of them still waits for its client.
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
    double total = 0;
    long late = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (int i = 0; i < kPushes; ++i) {
            const long target = b.honest->frames() + 1;
            const BlockCommittedEvent event = b.nextEvent();
            const auto start = bench::SteadyClock::now();
            b.handler->onBlockCommitted(event);
            if (!b.honest->await(target, std::chrono::seconds(60))) ++late;
            seconds += bench::secondsSince(start);
        }
        total += seconds;
    }
    const double millis = total * 1e3 / static_cast<double>(state.iterations() * kPushes);
    const double resident = residentMegabytes();
    state.counters["push_ms"] = millis;
    state.counters["late"] = static_cast<double>(late);
    state.counters["still_open"] = static_cast<double>(b.handler->sessionCount()) - 1;
    state.counters["rss_mb"] = resident;
    state.counters["rss_growth_mb"] = resident - b.baseResident;
    if (count == 0) bench::Figures::record("push_ms_none", millis);
    bench::ratio(state, "push_vs_none", millis, bench::Figures::get("push_ms_none"));
    hogs.clear();
    // The closed connections leave before the next round.
    const auto closeStart = bench::SteadyClock::now();
    while (b.handler->sessionCount() > 1 && bench::secondsSince(closeStart) < 60) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
BENCHMARK(BM_HonestPush)
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 1000})
    ->Args({1000, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velmora
