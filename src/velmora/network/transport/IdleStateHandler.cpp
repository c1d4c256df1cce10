/*
 * Detects silence on a connection with one self-renewing timer per direction. Reads and writes do
 * not touch the timers; they stamp the time and mark the next idle event as a first one. When a
 * timer expires, it either sleeps for the rest of the period or raises the event and starts a full
 * period.
 */
#include "velmora/network/transport/IdleStateHandler.h"

#include "velmora/network/transport/Channel.h"

namespace velmora {

namespace {

std::chrono::milliseconds sinceCeil(std::chrono::steady_clock::duration d) {
    // Rounds up so that a remainder below one millisecond counts as elapsed: 999.5 ms of 1000
    // leaves 0, not another tiny wait.
    return std::chrono::ceil<std::chrono::milliseconds>(d);
}

}  // namespace

void IdleStateHandler::channelActive(HandlerContext& ctx) {
    lastRead_ = lastWrite_ = Clock::now();
    if (settings_.readerIdle.count() > 0) armReader(ctx.channel(), settings_.readerIdle);
    if (settings_.writerIdle.count() > 0) armWriter(ctx.channel(), settings_.writerIdle);
    ctx.fireChannelActive();
}

void IdleStateHandler::bytesRead(HandlerContext& ctx, ByteSpan bytes) {
    lastRead_ = Clock::now();
    firstReaderEvent_ = true;
    ctx.fireBytesRead(bytes);
}

void IdleStateHandler::recordWrite() noexcept {
    lastWrite_ = Clock::now();
    firstWriterEvent_ = true;
}

void IdleStateHandler::armReader(Channel& channel, std::chrono::milliseconds delay) {
    channel.schedule(delay, [this, &channel] { onReaderTimer(channel); });
}

void IdleStateHandler::armWriter(Channel& channel, std::chrono::milliseconds delay) {
    channel.schedule(delay, [this, &channel] { onWriterTimer(channel); });
}

void IdleStateHandler::onReaderTimer(Channel& channel) {
    // With a period of 60000 ms and a read 20000 ms ago, 40000 ms are left and the timer is set
    // for those.
    const auto left = settings_.readerIdle - sinceCeil(Clock::now() - lastRead_);
    if (left.count() > 0) {
        armReader(channel, left);
        return;
    }
    // Armed before the event is fired, so an exception from a handler does not end the idle
    // checks.
    armReader(channel, settings_.readerIdle);
    const bool first = firstReaderEvent_;
    firstReaderEvent_ = false;
    HandlerContext ctx(channel.pipeline(), 0);
    ctx.fireUserEvent(IdleStateEvent{IdleState::READER_IDLE, first});
}

void IdleStateHandler::onWriterTimer(Channel& channel) {
    // Same scheme as for reads, measured from the last recordWrite.
    const auto left = settings_.writerIdle - sinceCeil(Clock::now() - lastWrite_);
    if (left.count() > 0) {
        armWriter(channel, left);
        return;
    }
    armWriter(channel, settings_.writerIdle);
    const bool first = firstWriterEvent_;
    firstWriterEvent_ = false;
    HandlerContext ctx(channel.pipeline(), 0);
    ctx.fireUserEvent(IdleStateEvent{IdleState::WRITER_IDLE, first});
}

}  // namespace velmora
