#include "velmora/event/EventBus.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {
// Set while this thread delivers deferred events, so that a listener publishing again does not wait for itself.
thread_local std::vector<const EventBus*> tlsDelivering;
}  // namespace

EventBus::EventBus(VelmoraLock& chainLock) : chainLock_(chainLock), logger_(Loggers::get("EventBus")) {}

void EventBus::add(std::type_index type, bool afterCommit, Erased call) {
    LockGuard lock(mutex_);
    listeners_[type].push_back(Listener{afterCommit, std::move(call)});
}

void EventBus::dispatch(std::type_index type, std::shared_ptr<const void> event, bool allAfterCommit) {
    std::vector<Listener> listeners;
    {
        LockGuard lock(mutex_);
        auto found = listeners_.find(type);
        if (found == listeners_.end()) return;
        listeners = found->second;
    }
    std::vector<Deferred> later;
    for (const Listener& listener : listeners) {
        if (listener.afterCommit || allAfterCommit) {
            later.push_back(Deferred{listener.call, event});
        } else {
            invoke(listener.call, event.get());
        }
    }
    if (later.empty()) return;
    if (Database::hasTransaction()) {
        Database::afterCommit([this, later = std::move(later)]() mutable { defer(std::move(later)); });
    } else {
        defer(std::move(later));
    }
}

void EventBus::defer(std::vector<Deferred> calls) {
    {
        // Commits happen under the write side of the chain lock, so this queue is in commit order.
        LockGuard lock(deferredMutex_);
        for (auto& call : calls) deferred_.push_back(std::move(call));
    }
    chainLock_.runAfterRelease([this] { deliverDeferred(); });
}

void EventBus::deliverDeferred() noexcept {
    // A listener that publishes again: the loop further up this thread's stack delivers it.
    if (std::find(tlsDelivering.begin(), tlsDelivering.end(), this) != tlsDelivering.end()) return;
    LockGuard delivery(deliveryMutex_);
    tlsDelivering.push_back(this);
    for (;;) {
        Deferred next;
        {
            LockGuard lock(deferredMutex_);
            if (deferred_.empty()) break;
            next = std::move(deferred_.front());
            deferred_.pop_front();
        }
        invoke(next.call, next.event.get());
    }
    tlsDelivering.pop_back();
}

void EventBus::invoke(const Erased& call, const void* event) const noexcept {
    try {
        call(event);
    } catch (const std::exception& e) {
        logger_->error("Event listener failed: {}", e.what());
    } catch (...) {
        logger_->error("Event listener failed with an unknown error");
    }
}

}  // namespace velmora
