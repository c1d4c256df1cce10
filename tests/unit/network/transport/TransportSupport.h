/*
 * Supplies the transport tests with messages, recording handlers, a codec setup and a channel that
 * needs no socket. CodecFixture::spec combines handlers and codec into a PipelineSpec; a factory
 * made from it builds the pipeline when a SocketFreeChannel is constructed. Handlers report into a
 * Journal, which locks its entries so that a test thread can wait for them. Handlers and specs
 * hold references to the journal and fixture they were given, so both must outlive them.
 */
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/transport/ByteCountingHandler.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/network/transport/Pipeline.h"
#include "velmora/util/Clock.h"

namespace velmora::test {

inline const std::string kProtocolVersion = "3.4.0";
// An upper bound for waits, which return as soon as their condition holds.
constexpr auto kWait = std::chrono::seconds(5);

// The number travels as the port of the address, so it is still there after encoding and decoding:
// numbered(13) reads back as 13.
inline NewClient numbered(int32_t n) {
    return NewClient(NodeInfo("02" + std::string(64, 'a'), NetworkAddress("10.0.0.1", n)));
}
// Gives -1 for any other message type, so a heartbeat is recorded as "msg -1".
inline int32_t numberOf(const Message& message) {
    const auto* nc = dynamic_cast<const NewClient*>(&message);
    return nc ? nc->getNodeInfo().getAddress().getPort() : -1;
}

// What handlers saw, safe to read from the test thread while the loops run.
class Journal {
public:
    void add(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    // Returns a copy, so the caller can walk through it while handlers go on adding.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits until `count` entries are there.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = kWait) const {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so entries added earlier count. It is a
        // minimum, not an exact count, and false means that the timeout ran out.
        return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// Rethrowing is the way to get at the exception behind the pointer, which must not be null. Types
// not derived from std::exception give "?".
inline std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

// Records every message (as "msg <number>"), user event, error and close at its position, and hands them on
// unless told to stop them.
class Recorder : public ChannelHandler {
public:
    Recorder(std::string name, Journal& journal, bool stopErrors = false, bool closeOnError = false)
        : name_(std::move(name)), journal_(journal), stopErrors_(stopErrors), closeOnError_(closeOnError) {}

    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) override {
        journal_.add(name_ + " msg " + std::to_string(numberOf(*message)));
        ctx.fireMessageRead(std::move(message));
    }
    void userEvent(HandlerContext& ctx, const std::any& event) override {
        // The pointer form of any_cast gives null for another type, so events other than idle ones
        // go on unrecorded.
        if (const auto* idle = std::any_cast<IdleStateEvent>(&event)) {
            journal_.add(name_ + (idle->state == IdleState::READER_IDLE ? " reader-idle" : " writer-idle"));
        }
        ctx.fireUserEvent(event);
    }
    void errorCaught(HandlerContext& ctx, std::exception_ptr error) override {
        journal_.add(name_ + " error " + errorText(error));
        // Closes before the error is handed on, so later handlers see the error with the close
        // already requested.
        if (closeOnError_) ctx.channel().close();
        if (!stopErrors_) ctx.fireErrorCaught(error);
    }
    void channelInactive(HandlerContext& ctx) override {
        journal_.add(name_ + " inactive");
        ctx.fireChannelInactive();
    }

private:
    std::string name_;
    Journal& journal_;
    bool stopErrors_;
    bool closeOnError_;
};

// Position 1 for tests: counts bytes and ends the errors that reach it.
class TestConnectionHandler final : public ByteCountingHandler {
public:
    explicit TestConnectionHandler(Journal& journal) : journal_(journal) {}
    void errorCaught(HandlerContext&, std::exception_ptr error) override {
        journal_.add("connection error " + errorText(error));
    }

private:
    Journal& journal_;
};

struct CodecFixture {
    CodecFixture() { clock.setFixed(1700000000000); }

    // The codec supplier captures this fixture, which must therefore outlive every factory made
    // from the spec. Each call of it makes a new decoder, while the encoder is shared.
    PipelineSpec spec(std::shared_ptr<ChannelHandler> connectionHandler,
                      std::vector<std::shared_ptr<ChannelHandler>> handlers,
                      IdleSettings idle = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}) {
        return PipelineSpec{
            [idle] { return idle; },
            [this] { return MessageCodec(MessageDecoder(kProtocolVersion, 10000, clock), encoder); },
            std::move(connectionHandler),
            std::move(handlers),
        };
    }

    // Declared before encoder, whose initializer uses it.
    Clock clock;
    std::shared_ptr<const MessageEncoder> encoder = std::make_shared<MessageEncoder>(kProtocolVersion, clock);
};

// A connection without a socket: tasks run inline, frames are collected.
class SocketFreeChannel final : public Channel {
public:
    explicit SocketFreeChannel(const PipelineFactory& factory) : Channel("10.0.0.9", 4000) {
        setPipeline(factory.build(*this));
    }
    void close() override {
        // Only the first close gets past the exchange, so handlers and listeners hear of it once
        // even if a handler closes again. The channel already reports inactive when they run.
        if (!open_.exchange(false)) return;
        pipeline().fireChannelInactive();
        notifyClosed();
    }
    bool isActive() const noexcept override { return open_; }
    void execute(std::function<void()> task) override {
        std::lock_guard lock(strand_);  // one task at a time, as on a strand
        task();
    }
    // Drops the task, so nothing scheduled on this channel ever runs.
    void schedule(std::chrono::milliseconds, std::function<void()>) override {}

    std::vector<Bytes> frames;

protected:
    void enqueue(Frame frame, bool closeAfter) override {
        frames.push_back(*frame);
        // The frame is stored first, so a closing write still shows up in frames.
        if (closeAfter) close();
    }

private:
    std::atomic<bool> open_{true};
    // Recursive because a task runs inline and may call execute() again on the same thread.
    std::recursive_mutex strand_;
};

// Keeps the channel of each new connection and hands on.
class ChannelCatcher final : public ChannelHandler {
public:
    void channelActive(HandlerContext& ctx) override {
        {
            std::lock_guard lock(mutex_);
            // Holding a shared pointer keeps the channel alive until clear() or the end of this
            // handler.
            channels_.push_back(ctx.channel().shared_from_this());
        }
        ready_.notify_all();
        ctx.fireChannelActive();
    }
    // Indexes follow the order of activation and start again at 0 after clear(). A timeout gives
    // nullptr.
    std::shared_ptr<Channel> waitFor(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, kWait, [&] { return channels_.size() > index; })) return nullptr;
        return channels_[index];
    }
    void clear() {
        std::lock_guard lock(mutex_);
        channels_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::shared_ptr<Channel>> channels_;
};

}  // namespace velmora::test
