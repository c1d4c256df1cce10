// Broadcast of one 1 MiB message to 7 peers over loopback: the frame encoded once and shared, against one
// encoding per connection. BM_BroadcastRatio reports per-connection time / encode-once time from one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/model/message/NewClient.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/transport/ByteCountingHandler.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/network/transport/P2pRuntime.h"
#include "velmora/network/transport/Pipeline.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

// Both ends of the traffic live in one process: a listener whose side counts decoded messages, and
// seven dialled connections that send them. A broadcast writes to the seven connections, then
// blocks until the running count matches the running number of sends, so the measured time covers
// encoding, the loopback transfer and decoding. Broadcasts on one network must follow one another,
// because the number sent is a plain, unguarded total.
constexpr int kPeers = 7;
const std::string kVersion = "3.4.0";

class Arrivals final : public MessageHandler<NewClient> {
public:
    void handle(HandlerContext&, std::unique_ptr<NewClient>) override {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    void waitFor(long count) {
        // The condition is tested before sleeping, so messages counted before this call are not
        // missed.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};

struct Network {
    Network() {
        // The encoder and the decoders share this clock, so holding it still keeps the length of a
        // run out of message times.
        clock.setFixed(1700000000000);
        arrivals = std::make_shared<Arrivals>();
        const auto spec = [this](std::vector<std::shared_ptr<ChannelHandler>> handlers) {
            // The codec lambda keeps this object's address, so the network must not move while
            // connections exist.
            return std::make_shared<PipelineFactory>(
                PipelineSpec{[] {
                                 return IdleSettings{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
                             },
                             [this] { return MessageCodec(MessageDecoder(kVersion, 10000, clock), encoder); },
                             std::make_shared<ByteCountingHandler>(), std::move(handlers)});
        };
        listener = runtime.listen(ListenOptions{"127.0.0.1", 0, 16, true}, spec({arrivals}));
        auto client = spec({});
        for (int i = 0; i < kPeers; ++i) {
            // Waiting on the future in each round keeps the promise, captured by reference, alive
            // until the callback has set it.
            std::promise<std::shared_ptr<Channel>> connected;
            runtime.dial(
                "127.0.0.1", listener->port(), DialOptions{}, client,
                [&](std::shared_ptr<Channel> c) { connected.set_value(std::move(c)); }, nullptr);
            peers.push_back(connected.get_future().get());
        }
    }
    // Connections go first and the runtime stops while the clock, encoder and counter that the
    // handlers use still exist.
    ~Network() {
        for (auto& p : peers) p->close();
        peers.clear();
        runtime.shutdown();
    }

    // One broadcast, returned once every peer has decoded it.
    void broadcast(const Message& message, bool encodeOnce) {
        if (encodeOnce) {
            const auto frame = std::make_shared<const Bytes>(encoder->encodeFrame(message));
            for (auto& p : peers) p->writeFrame(frame);
        } else {
            for (auto& p : peers) p->write(message);
        }
        // Neither total is reset: the second broadcast waits for 14 arrivals, not 7.
        sent += kPeers;
        arrivals->waitFor(sent);
    }

    // Declared before the encoder, whose initialiser takes it.
    Clock clock;
    std::shared_ptr<const MessageEncoder> encoder = std::make_shared<MessageEncoder>(kVersion, clock);
    std::shared_ptr<Arrivals> arrivals;
    P2pRuntime runtime{2};
    std::shared_ptr<P2pListener> listener;
    std::vector<std::shared_ptr<Channel>> peers;
    long sent = 0;
};

// The host takes 1048576 - 78 = 1048498 characters; the 66-character uid and 12 further bytes fill
// the rest.
const NewClient& mebibyteMessage() {
    // uid, host length, host, port: 1 MiB in all.
    static const NewClient message(
        NodeInfo("02" + std::string(64, 'a'), NetworkAddress(std::string((1 << 20) - 4 - 66 - 4 - 4, 'h'), 9199)));
    return message;
}

void BM_Broadcast1MiBTo7(benchmark::State& state) {
    Network network;
    const bool encodeOnce = state.range(0) == 1;
    for (auto _ : state) network.broadcast(mebibyteMessage(), encodeOnce);
    state.SetLabel(encodeOnce ? "encode once" : "encode per connection");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPeers * (1 << 20));
}
BENCHMARK(BM_Broadcast1MiBTo7)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BroadcastRatio(benchmark::State& state) {
    Network network;
    using Clock = std::chrono::steady_clock;
    // Clock here is the steady clock, hiding the project's own class.
    Clock::duration once{}, perConnection{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        network.broadcast(mebibyteMessage(), true);
        auto t1 = Clock::now();
        network.broadcast(mebibyteMessage(), false);
        auto t2 = Clock::now();
        // Both modes run in every iteration over the same connections, and the ratio is taken from
        // the sums: 30 ms against 10 ms gives 3.
        once += t1 - t0;
        perConnection += t2 - t1;
    }
    state.counters["per_connection_over_once"] =
        std::chrono::duration<double>(perConnection).count() / std::chrono::duration<double>(once).count();
}
BENCHMARK(BM_BroadcastRatio)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora
