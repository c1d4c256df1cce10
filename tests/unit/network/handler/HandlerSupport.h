#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/transport/TransportSupport.h"
#include "velmora/network/transport/P2pRuntime.h"

namespace velmora::test {

// The lines a named logger writes, at every level, as "LEVEL message".
class LogLines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Replaces the logger of that name for the rest of the process.
    static std::shared_ptr<LogLines> capture(const std::string& name) {
        auto sink = std::make_shared<LogLines>();
        spdlog::drop(name);
        auto logger = std::make_shared<spdlog::logger>(name, sink);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
        return sink;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Forgets what was written so far (capture once per test: a logger replaced while connections still
    // hold it would be released on their threads).
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // The lines that start with the text.
    std::vector<std::string> startingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;  // guarded by the base's mutex
};

// Polls until the condition holds or the wait is over.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds wait = kWait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A node side under test on 127.0.0.1 (an ephemeral port) and test peers that dial it. Stop it before what
// its handlers use goes away.
class Loopback {
public:
    ~Loopback() { stop(); }

    void listen(std::shared_ptr<const PipelineFactory> pipelines) {
        listener_ = runtime_.listen(ListenOptions{"127.0.0.1", 0, 16, true}, std::move(pipelines));
    }

    int32_t port() const { return listener_->port(); }

    // A peer connection, with the node side's channel of it.
    struct Peer {
        std::shared_ptr<Channel> out;  // the test peer's end
        std::shared_ptr<Channel> in;   // the node's end
    };
    Peer dial(std::shared_ptr<const PipelineFactory> peerPipelines) {
        auto connected = std::make_shared<std::promise<std::shared_ptr<Channel>>>();
        auto future = connected->get_future();
        runtime_.dial(
            "127.0.0.1", listener_->port(), DialOptions{}, std::move(peerPipelines),
            [connected](std::shared_ptr<Channel> c) { connected->set_value(std::move(c)); },
            [connected](const DialError& e) {
                connected->set_exception(std::make_exception_ptr(std::runtime_error(e.message)));
            });
        if (future.wait_for(kWait) != std::future_status::ready) return {};
        Peer peer{future.get(), catcher->waitFor(dialled_++)};
        peers_.push_back(peer);
        return peer;
    }

    void stop() {
        for (auto& p : peers_) {
            if (p.out) p.out->close();
        }
        peers_.clear();
        runtime_.shutdown();
        catcher->clear();
    }

    // Put it first in the node side's handlers.
    std::shared_ptr<ChannelCatcher> catcher = std::make_shared<ChannelCatcher>();

private:
    P2pRuntime runtime_{2};
    std::shared_ptr<P2pListener> listener_;
    std::vector<Peer> peers_;
    std::size_t dialled_ = 0;
};

}  // namespace velmora::test
