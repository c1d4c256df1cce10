/*
 * Runs one TCP connection on an Asio strand: bytes read into one buffer go to the pipeline, and
 * queued frames are written one at a time. Calls from other threads are posted to the strand, so
 * the write queue, the timers and started_ need no lock; open_ is atomic because isActive() may be
 * asked from elsewhere. start() builds the pipeline and begins a read loop that rearms itself
 * after each chunk. closeNow() ends the connection once, and read, write and timer handlers that
 * complete later see isActive() false and return.
 */
#include "velmora/network/transport/TcpChannel.h"

#include <spdlog/spdlog.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <system_error>
#include <utility>

#include "velmora/network/transport/Pipeline.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("TcpChannel"); }

// A dual-stack socket shows an IPv4 peer as an IPv4-mapped IPv6 address; turning it back gives one
// host the same text whichever way it connected.
std::string hostText(const asio::ip::address& address) {
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    }
    return address.to_string();
}

// An exception leaving a posted handler would come out of io_context::run() on the thread running
// it, so those of callers' tasks are logged and stopped here.
void runGuarded(const std::function<void()>& task, const Channel& channel) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        logger()->error("Task on {} failed: {}", channel.remoteAddress(), e.what());
    } catch (...) {
        logger()->error("Task on {} failed", channel.remoteAddress());
    }
}

}  // namespace

std::shared_ptr<TcpChannel> TcpChannel::create(tcp::socket socket) {
    boost::system::error_code ec;
    // Fails when the peer has already gone; the channel is still created, with an empty host and
    // port 0.
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    std::string host = ec ? std::string() : hostText(remote.address());
    const int32_t port = ec ? 0 : remote.port();
    return std::shared_ptr<TcpChannel>(new TcpChannel(std::move(socket), std::move(host), port));
}

TcpChannel::TcpChannel(tcp::socket socket, std::string host, int32_t port)
    : Channel(std::move(host), port),
      strand_(socket.get_executor()),
      socket_(std::move(socket)),
      readBuffer_(kReadBufferSize) {}

void TcpChannel::start(std::shared_ptr<const PipelineFactory> pipelines,
                       std::function<void(std::shared_ptr<Channel>)> onActive) {
    auto self = std::static_pointer_cast<TcpChannel>(shared_from_this());
    asio::post(strand_, [self, pipelines = std::move(pipelines), onActive = std::move(onActive)] {
        if (!self->isActive()) return;
        try {
            // If this throws, started_ stays false, so closeNow() fires no inactive event for a
            // channel that never became active.
            self->setPipeline(pipelines->build(*self));
        } catch (const std::exception& e) {
            logger()->error("Cannot set up the pipeline of {}: {}", self->remoteAddress(), e.what());
            self->closeNow();
            return;
        }
        self->started_ = true;
        self->pipeline().fireChannelActive();
        // A handler of the active event may have closed the channel; then neither reading nor
        // onActive follows.
        if (!self->isActive()) return;
        self->readNext();
        if (onActive) runGuarded([&] { onActive(self); }, *self);
    });
}

void TcpChannel::readNext() {
    if (!isActive()) return;
    auto self = std::static_pointer_cast<TcpChannel>(shared_from_this());
    // Only one read is pending at a time because all reads share readBuffer_. The span passed on
    // is overwritten by the next read, so a handler must copy what it keeps.
    socket_.async_read_some(asio::buffer(readBuffer_), [self](const boost::system::error_code& ec, std::size_t n) {
        if (!self->isActive()) return;
        if (ec) {
            // The peer's end of stream and a cancelled read close the channel without an error
            // event.
            if (ec != asio::error::eof && ec != asio::error::operation_aborted) self->transportError(ec);
            self->closeNow();
            return;
        }
        self->pipeline().fireBytesRead(ByteSpan(self->readBuffer_.data(), n));
        self->readNext();
    });
}

void TcpChannel::enqueue(Frame frame, bool closeAfter) {
    if (!frame) throw std::invalid_argument("No frame to write");
    auto self = std::static_pointer_cast<TcpChannel>(shared_from_this());
    asio::post(strand_, [self, frame = std::move(frame), closeAfter]() mutable {
        if (!self->isActive()) return;
        if (self->writing_) {
            // Subtracting from the limit cannot wrap, as waitingBytes_ never exceeds it. The frame
            // being written is not counted, so an idle channel accepts a frame of any size.
            if (frame->size() > kMaxQueuedWriteBytes - self->waitingBytes_) {
                logger()->warn("Closing {}: more than {} bytes wait to be written; the peer does not read them",
                               self->remoteAddress(), kMaxQueuedWriteBytes);
                self->closeNow();
                return;
            }
            self->waitingBytes_ += frame->size();
        }
        self->writes_.push_back(PendingWrite{std::move(frame), closeAfter});
        if (!self->writing_) self->writeNext();
    });
}

void TcpChannel::writeNext() {
    if (writes_.empty() || !isActive()) {
        writing_ = false;
        return;
    }
    if (writing_) waitingBytes_ -= writes_.front().frame->size();  // the next one leaves the waiting line
    writing_ = true;
    auto self = std::static_pointer_cast<TcpChannel>(shared_from_this());
    // Held by the write itself: a close empties the queue while the write may still be reading the bytes.
    Frame frame = writes_.front().frame;
    asio::async_write(socket_, asio::buffer(*frame), [self, frame](const boost::system::error_code& ec, std::size_t) {
        // A close has emptied writes_, so front() must not be reached.
        if (!self->isActive()) return;
        const PendingWrite done = std::move(self->writes_.front());
        self->writes_.pop_front();
        if (ec) {
            self->transportError(ec);
            self->closeNow();
            return;
        }
        if (self->started_) self->pipeline().recordWrite();
        if (done.closeAfter) {
            self->closeNow();
            return;
        }
        self->writeNext();
    });
}

void TcpChannel::transportError(const boost::system::error_code& ec) noexcept {
    if (!started_) return;
    pipeline().fireErrorCaught(std::make_exception_ptr(std::system_error(ec)));
}

void TcpChannel::close() {
    // From a handler: at once, so the rest of the chunk already read is not handled any more.
    if (const auto* strand = strand_.target<asio::strand<asio::io_context::executor_type>>();
        strand && strand->running_in_this_thread()) {
        closeNow();
        return;
    }
    auto self = std::static_pointer_cast<TcpChannel>(shared_from_this());
    asio::post(strand_, [self] { self->closeNow(); });
}

void TcpChannel::closeNow() noexcept {
    // The exchange lets one call through. open_ falls before the inactive event, so a handler that
    // calls close() from there returns here at once.
    if (!open_.exchange(false, std::memory_order_acq_rel)) return;
    for (auto& timer : timers_) timer->cancel();
    timers_.clear();
    writes_.clear();
    waitingBytes_ = 0;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    if (started_) pipeline().fireChannelInactive();
    notifyClosed();
}

// Unlike schedule(), this does not check isActive(): a task posted after the close still runs.
void TcpChannel::execute(std::function<void()> task) {
    auto self = shared_from_this();
    asio::post(strand_, [self, task = std::move(task)] { runGuarded(task, *self); });
}

void TcpChannel::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    auto self = std::static_pointer_cast<TcpChannel>(shared_from_this());
    asio::post(strand_, [self, delay, task = std::move(task)]() mutable {
        if (!self->isActive()) return;
        auto timer = std::make_shared<asio::steady_timer>(self->strand_, delay);
        self->timers_.push_front(timer);
        // List iterators survive changes to other entries, so the handler can erase its own timer.
        // An expiry may already be queued without an error when closeNow() cancels; the isActive()
        // check then keeps it from using an iterator into the cleared list.
        const auto it = self->timers_.begin();
        timer->async_wait([self, it, task = std::move(task)](const boost::system::error_code& ec) {
            // A close has cleared the list already.
            if (ec || !self->isActive()) return;
            self->timers_.erase(it);
            runGuarded(task, *self);
        });
    });
}

}  // namespace velmora
