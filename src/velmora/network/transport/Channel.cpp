/*
 * Holds what connections share whatever their transport: identity, message encoding and close
 * listeners; the subclass supplies the queue behind enqueue. Writing a message uses the pipeline's
 * codec, so setPipeline must come before the first write. The closed flag and the listener list
 * change under one mutex, so a listener is either stored for notifyClosed or run at once.
 */
#include "velmora/network/transport/Channel.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <exception>
#include <utility>

#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/network/transport/Pipeline.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::atomic<Channel::Id> nextId{1};

}  // namespace

// Relaxed order is enough, since ids need to be unique but order no other memory.
Channel::Channel(std::string remoteHost, int32_t remotePort)
    : id_(nextId.fetch_add(1, std::memory_order_relaxed)),
      remoteHost_(std::move(remoteHost)),
      remotePort_(remotePort) {}

Channel::~Channel() = default;

std::string Channel::remoteAddress() const {
    if (remoteHost_.find(':') != std::string::npos) return "[" + remoteHost_ + "]:" + std::to_string(remotePort_);
    return remoteHost_ + ":" + std::to_string(remotePort_);
}

void Channel::write(const Message& message) {
    enqueue(std::make_shared<const Bytes>(pipeline_->codec().encode(message)), false);
}

void Channel::writeAndClose(const Message& message) {
    enqueue(std::make_shared<const Bytes>(pipeline_->codec().encode(message)), true);
}

void Channel::runCloseListener(const std::function<void()>& listener) const noexcept {
    try {
        listener();
    } catch (const std::exception& e) {
        Loggers::get("Channel")->error("Close listener of {} failed: {}", remoteAddress(), e.what());
    } catch (...) {
        Loggers::get("Channel")->error("Close listener of {} failed", remoteAddress());
    }
}

void Channel::addCloseListener(std::function<void()> listener) {
    {
        LockGuard lock(listenersMutex_);
        // Tested under the same lock as the push; otherwise a listener could be added just after
        // notifyClosed took the list and would not run.
        if (!closed_) {
            closeListeners_.push_back(std::move(listener));
            return;
        }
    }
    // Runs without the lock, so the listener may itself add another one.
    runCloseListener(listener);
}

void Channel::setPipeline(std::unique_ptr<Pipeline> pipeline) { pipeline_ = std::move(pipeline); }

void Channel::notifyClosed() noexcept {
    std::vector<std::function<void()>> listeners;
    {
        LockGuard lock(listenersMutex_);
        if (closed_) return;
        closed_ = true;
        // Empties the member, which also releases the listeners' captures when this call ends.
        listeners.swap(closeListeners_);
    }
    for (auto& listener : listeners) runCloseListener(listener);
}

}  // namespace velmora
