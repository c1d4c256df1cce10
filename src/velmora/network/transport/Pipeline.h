#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "velmora/model/message/Message.h"
#include "velmora/util/Bytes.h"

namespace velmora {

class ByteBuffer;
class Channel;
class LedgerExecutor;
class MessageCodec;
class NodeProperties;
class Pipeline;

enum class IdleState { READER_IDLE, WRITER_IDLE };

// The user event of the idle-state detector; `first` is false for the repeats while the idleness lasts.
struct IdleStateEvent {
    IdleState state;
    bool first;
};

// A handler's view of the pipeline at its own position: it hands data, events and errors on to the next
// position, or runs ledger work off the I/O threads.
class HandlerContext {
public:
    HandlerContext(Pipeline& pipeline, std::size_t position) noexcept : pipeline_(pipeline), position_(position) {}

    Channel& channel() const noexcept;
    std::size_t position() const noexcept { return position_; }

    void fireChannelActive();
    void fireBytesRead(ByteSpan bytes);
    void fireFrameRead(ByteBuffer& body);
    void fireMessageRead(std::unique_ptr<Message> message);
    void fireUserEvent(const std::any& event);
    void fireErrorCaught(std::exception_ptr error);
    void fireChannelInactive();

    // Runs `work` on the ledger executor, after the connection's earlier offloaded work. Back on the
    // connection's strand, an error of `work` or of `then` enters the error path at this position, and
    // `then` runs otherwise. A full executor is such an error too (LedgerExecutorFullException).
    void offload(LedgerExecutor& executor, std::function<void()> work, std::function<void(HandlerContext&)> then = {});

private:
    Pipeline& pipeline_;
    std::size_t position_;
};

// One position of a pipeline. Each operation's default hands the data on unchanged. Handlers shared by
// many connections run on many threads at once: per-connection state belongs in the channel's attributes.
// An exception thrown by an operation enters the error path at the handler that threw it.
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;

    virtual void channelActive(HandlerContext& ctx) { ctx.fireChannelActive(); }
    // Raw bytes as read from the socket (before the frame decoder).
    virtual void bytesRead(HandlerContext& ctx, ByteSpan bytes) { ctx.fireBytesRead(bytes); }
    // One frame body, its length field stripped (between the frame decoder and the codec).
    virtual void frameRead(HandlerContext& ctx, ByteBuffer& body) { ctx.fireFrameRead(body); }
    virtual void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) {
        ctx.fireMessageRead(std::move(message));
    }
    virtual void userEvent(HandlerContext& ctx, const std::any& event) { ctx.fireUserEvent(event); }
    virtual void errorCaught(HandlerContext& ctx, std::exception_ptr error) { ctx.fireErrorCaught(error); }
    virtual void channelInactive(HandlerContext& ctx) { ctx.fireChannelInactive(); }
};

// Consumes the messages of one kind and hands every other message on.
template <class M>
class MessageHandler : public ChannelHandler {
public:
    void messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) final {
        if (auto* typed = dynamic_cast<M*>(message.get())) {
            message.release();
            handle(ctx, std::unique_ptr<M>(typed));
        } else {
            ctx.fireMessageRead(std::move(message));
        }
    }

protected:
    virtual void handle(HandlerContext& ctx, std::unique_ptr<M> message) = 0;
};

struct IdleSettings {
    std::chrono::milliseconds readerIdle;
    std::chrono::milliseconds writerIdle;

    // Reader idle: heart-beat interval + connection time-out; writer idle: the heart-beat interval.
    static IdleSettings from(const NodeProperties& properties);
};

// What every connection's pipeline is made of. Positions 0 to 4 are fixed: the idle-state detector, the
// connection handler, the frame decoder, the length prepender and the message codec; `handlers` follow from
// position 5 on.
struct PipelineSpec {
    std::function<IdleSettings()> idleSettings;  // read at each build
    std::function<MessageCodec()> newCodec;      // a new codec (and decoder) per connection
    std::shared_ptr<ChannelHandler> connectionHandler;
    std::vector<std::shared_ptr<ChannelHandler>> handlers;  // shared by every connection
};

// Builds the pipeline of each new connection of one side (accepted or dialled).
class PipelineFactory {
public:
    static constexpr std::size_t kFirstHandlerPosition = 5;

    explicit PipelineFactory(PipelineSpec spec);

    std::unique_ptr<Pipeline> build(Channel& channel) const;

private:
    PipelineSpec spec_;
};

class IdleStateHandler;

// The ordered chain of one connection. Inbound data runs from position 0 toward the end; what reaches the
// end unconsumed is discarded, and an error that reaches the end is logged. Entered only on the connection's
// strand; nothing thrown by a handler leaves it.
class Pipeline {
public:
    Pipeline(Channel& channel, std::vector<std::shared_ptr<ChannelHandler>> handlers, IdleStateHandler& idle,
             std::unique_ptr<MessageCodec> codec);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    Channel& channel() const noexcept { return channel_; }
    std::size_t size() const noexcept { return handlers_.size(); }
    ChannelHandler& handlerAt(std::size_t position) const { return *handlers_.at(position); }
    const MessageCodec& codec() const noexcept { return *codec_; }

    // Entry points at the head, for the transport.
    void fireChannelActive() { invokeActive(0); }
    void fireBytesRead(ByteSpan bytes) { invokeBytes(0, bytes); }
    void fireUserEvent(const std::any& event) { invokeUserEvent(0, event); }
    // Transport errors (failed reads and writes) enter at the head.
    void fireErrorCaught(std::exception_ptr error) { invokeError(0, std::move(error)); }
    void fireChannelInactive() { invokeInactive(0); }
    // A frame has left the socket (for the writer-idle timer).
    void recordWrite() noexcept;

private:
    friend class HandlerContext;

    void invokeActive(std::size_t position);
    void invokeBytes(std::size_t position, ByteSpan bytes);
    void invokeFrame(std::size_t position, ByteBuffer& body);
    void invokeMessage(std::size_t position, std::unique_ptr<Message> message);
    void invokeUserEvent(std::size_t position, const std::any& event);
    void invokeError(std::size_t position, std::exception_ptr error);
    void invokeInactive(std::size_t position);
    // Runs fn as the work of the handler at `position`: what it throws enters the error path there.
    template <class F>
    void guarded(std::size_t position, F&& fn) noexcept;

    Channel& channel_;
    std::vector<std::shared_ptr<ChannelHandler>> handlers_;
    IdleStateHandler& idle_;
    std::unique_ptr<MessageCodec> codec_;
};

}  // namespace velmora
