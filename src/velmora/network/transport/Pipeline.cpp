/*
 * Moves inbound data of one connection through an ordered list of handlers, from raw bytes to
 * frame bodies to messages. A handler passes something on through its context, which calls the
 * pipeline's invoke method for the next position, so a whole chain runs as nested calls on one
 * stack. Each step catches what its own handler throws and sends it along the error path from that
 * same position toward the end, never back to earlier handlers. Ledger work leaves the strand
 * through the context and returns to it by way of the channel. The factory puts fresh stateful
 * handlers next to handlers shared between connections.
 */
#include "velmora/network/transport/Pipeline.h"

#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/model/message/Message.h"
#include "velmora/network/handler/network/codec/FrameDecoder.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/network/transport/IdleStateHandler.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("Pipeline"); }

// The text of an exception can only be reached by rethrowing it. An empty pointer and a thrown
// object not derived from std::exception both end as "null".
std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return LogText::sanitize(e.what());  // may carry bytes a peer sent
    } catch (...) {
    }
    return "null";
}

// Position 2: cuts the byte stream into frame bodies.
class FrameDecoderHandler final : public ChannelHandler {
public:
    void bytesRead(HandlerContext& ctx, ByteSpan bytes) override {
        // The callback holds the context by reference, so it is valid only during this call. A
        // failure further down is caught at its own position and does not unwind into the decoder,
        // which can go on with the next frame.
        frames_.feed(bytes, [&ctx](ByteBuffer& body) { ctx.fireFrameRead(body); });
    }

private:
    // Decoding state belongs to one byte stream, which is why each pipeline gets its own instance
    // of this handler.
    FrameDecoder frames_;
};

// Position 3: the length field of outgoing frames. MessageEncoder::encodeFrame writes it together with the
// body, so that a broadcast's whole frame is built once; inbound data passes untouched.
class LengthPrepender final : public ChannelHandler {};

// Position 4: frame bodies into messages.
class MessageCodecHandler final : public ChannelHandler {
public:
    explicit MessageCodecHandler(MessageCodec& codec) noexcept : codec_(codec) {}

    void frameRead(HandlerContext& ctx, ByteBuffer& body) override {
        std::vector<std::unique_ptr<Message>> messages;
        try {
            codec_.decode(body, messages);
        } catch (...) {
            // The messages completed before the fault still go on, then the error.
            for (auto& m : messages) ctx.fireMessageRead(std::move(m));
            // Rethrown into the guard around this handler, so the error starts at the codec's
            // position, after the finished messages have been passed on.
            throw;
        }
        for (auto& m : messages) ctx.fireMessageRead(std::move(m));
    }

private:
    // Owned by the pipeline, not by this handler.
    MessageCodec& codec_;
};

}  // namespace

IdleSettings IdleSettings::from(const NodeProperties& properties) {
    const int64_t heartBeat = properties.getHeartBeatInterval();
    const int64_t timeout = properties.getConnectionTimeout();
    // With a heart-beat of 10000 ms and a time-out of 5000 ms, the reader counts as idle after
    // 15000 ms and the writer after 10000 ms.
    return IdleSettings{std::chrono::milliseconds(heartBeat + timeout), std::chrono::milliseconds(heartBeat)};
}

Channel& HandlerContext::channel() const noexcept { return pipeline_.channel(); }

void HandlerContext::fireChannelActive() { pipeline_.invokeActive(position_ + 1); }
void HandlerContext::fireBytesRead(ByteSpan bytes) { pipeline_.invokeBytes(position_ + 1, bytes); }
void HandlerContext::fireFrameRead(ByteBuffer& body) { pipeline_.invokeFrame(position_ + 1, body); }
void HandlerContext::fireMessageRead(std::unique_ptr<Message> message) {
    pipeline_.invokeMessage(position_ + 1, std::move(message));
}
void HandlerContext::fireUserEvent(const std::any& event) { pipeline_.invokeUserEvent(position_ + 1, event); }
void HandlerContext::fireErrorCaught(std::exception_ptr error) {
    pipeline_.invokeError(position_ + 1, std::move(error));
}
void HandlerContext::fireChannelInactive() { pipeline_.invokeInactive(position_ + 1); }

void HandlerContext::offload(LedgerExecutor& executor, std::function<void()> work,
                             std::function<void(HandlerContext&)> then) {
    // The context may be a stack object that is gone when the task runs, so the task keeps the
    // position and a shared pointer that holds the channel alive.
    std::shared_ptr<Channel> channel = pipeline_.channel().shared_from_this();
    const std::size_t position = position_;
    auto task = [channel, position, work = std::move(work), then = std::move(then)]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        channel->execute([channel, position, error, then = std::move(then)] {
            // If the channel closed while the work ran, both its result and its error are dropped.
            if (!channel->isActive()) return;
            Pipeline& pipeline = channel->pipeline();
            if (error) {
                pipeline.invokeError(position, error);
            } else if (then) {
                // This runs outside any handler call, so it needs its own guard to turn an
                // exception from the continuation into an error at the offloading position.
                pipeline.guarded(position, [&] {
                    HandlerContext ctx(pipeline, position);
                    then(ctx);
                });
            }
        });
    };
    // On refusal the error path runs here, before offload returns, and neither the work nor the
    // continuation is called.
    if (!executor.submit(channel->id(), std::move(task))) {
        pipeline_.invokeError(position_, std::make_exception_ptr(LedgerExecutorFullException(
                                             "Ledger executor is full (" + std::to_string(executor.capacity()) +
                                             " tasks); message of " + channel->remoteAddress() + " not handled")));
    }
}

// Checking once here lets build call the functions and use the handlers without testing them for
// null.
PipelineFactory::PipelineFactory(PipelineSpec spec) : spec_(std::move(spec)) {
    if (!spec_.idleSettings || !spec_.newCodec || !spec_.connectionHandler) {
        throw std::invalid_argument("A pipeline needs idle settings, a codec factory and a connection handler");
    }
    for (const auto& handler : spec_.handlers) {
        if (!handler) throw std::invalid_argument("A pipeline handler is missing");
    }
}

std::unique_ptr<Pipeline> PipelineFactory::build(Channel& channel) const {
    auto idle = std::make_shared<IdleStateHandler>(spec_.idleSettings());
    auto codec = std::make_unique<MessageCodec>(spec_.newCodec());
    std::vector<std::shared_ptr<ChannelHandler>> handlers;
    // Five fixed handlers come first, so with three shared ones the list holds eight, at positions
    // 0 to 7.
    handlers.reserve(kFirstHandlerPosition + spec_.handlers.size());
    handlers.push_back(idle);
    handlers.push_back(spec_.connectionHandler);
    handlers.push_back(std::make_shared<FrameDecoderHandler>());
    handlers.push_back(std::make_shared<LengthPrepender>());
    // The reference stays valid when the unique pointer is moved into the pipeline below, because
    // the codec object itself does not move.
    handlers.push_back(std::make_shared<MessageCodecHandler>(*codec));
    handlers.insert(handlers.end(), spec_.handlers.begin(), spec_.handlers.end());
    // The handler list shares ownership of this object, so the reference lasts as long as the
    // pipeline keeps its list.
    IdleStateHandler& idleRef = *idle;
    return std::make_unique<Pipeline>(channel, std::move(handlers), idleRef, std::move(codec));
}

Pipeline::Pipeline(Channel& channel, std::vector<std::shared_ptr<ChannelHandler>> handlers, IdleStateHandler& idle,
                   std::unique_ptr<MessageCodec> codec)
    : channel_(channel), handlers_(std::move(handlers)), idle_(idle), codec_(std::move(codec)) {}

// Defined here because the header only forward-declares MessageCodec, and destroying its unique
// pointer needs the complete type.
Pipeline::~Pipeline() = default;

// Goes straight to the idle detector, since writes do not pass through the handler chain.
void Pipeline::recordWrite() noexcept { idle_.recordWrite(); }

template <class F>
void Pipeline::guarded(std::size_t position, F&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        // Enters at the same position, not the next, so the failing handler's own errorCaught sees
        // the error first.
        invokeError(position, std::current_exception());
    }
}

void Pipeline::invokeActive(std::size_t position) {
    if (position >= handlers_.size()) return;
    guarded(position, [&] {
        HandlerContext ctx(*this, position);
        handlers_[position]->channelActive(ctx);
    });
}

void Pipeline::invokeBytes(std::size_t position, ByteSpan bytes) {
    if (position >= handlers_.size()) return;
    guarded(position, [&] {
        HandlerContext ctx(*this, position);
        handlers_[position]->bytesRead(ctx, bytes);
    });
}

void Pipeline::invokeFrame(std::size_t position, ByteBuffer& body) {
    // One read can yield several frames. If handling the first closes the channel, the remaining
    // ones stop here.
    if (position >= handlers_.size() || !channel_.isActive()) return;
    guarded(position, [&] {
        HandlerContext ctx(*this, position);
        handlers_[position]->frameRead(ctx, body);
    });
}

void Pipeline::invokeMessage(std::size_t position, std::unique_ptr<Message> message) {
    // Unconsumed at the end: discarded. Nothing more is handled once a handler has closed the connection.
    if (position >= handlers_.size() || !channel_.isActive()) return;
    guarded(position, [&] {
        HandlerContext ctx(*this, position);
        handlers_[position]->messageRead(ctx, std::move(message));
    });
}

void Pipeline::invokeUserEvent(std::size_t position, const std::any& event) {
    if (position >= handlers_.size()) return;
    guarded(position, [&] {
        HandlerContext ctx(*this, position);
        handlers_[position]->userEvent(ctx, event);
    });
}

void Pipeline::invokeError(std::size_t position, std::exception_ptr error) {
    if (position >= handlers_.size()) {
        logger()->warn("Unhandled error on {}: {}", channel_.remoteAddress(), describe(error));
        return;
    }
    // Not wrapped in guarded, which would call invokeError again at this position and could
    // recurse without end if the handler keeps throwing.
    try {
        HandlerContext ctx(*this, position);
        handlers_[position]->errorCaught(ctx, std::move(error));
    } catch (...) {
        // An error handler that fails ends the error's path; its own error is only logged.
        logger()->error("Error handler on {} failed: {}", channel_.remoteAddress(), describe(std::current_exception()));
    }
}

// Has no check for an active channel, unlike frames and messages, so handlers still get this event
// after a close.
void Pipeline::invokeInactive(std::size_t position) {
    if (position >= handlers_.size()) return;
    guarded(position, [&] {
        HandlerContext ctx(*this, position);
        handlers_[position]->channelInactive(ctx);
    });
}

}  // namespace velmora
