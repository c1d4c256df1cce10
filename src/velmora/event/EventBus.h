#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/util/Mutex.h"

namespace spdlog {
class logger;
}

namespace velmora {

class VelmoraLock;

// The in-process event publisher. Listeners subscribe per event type, either to run at once on the
// publishing thread, or to run once the publishing thread's database transaction has committed and the
// thread has released the chain lock (never when the transaction rolls back). Deferred events reach their
// listeners in the order their transactions committed, on whichever thread delivers them first. Listeners of
// one type run in subscription order. A listener that throws is logged and the others still run; the
// publisher never sees the error, so a committed block is never undone by a listener. Subscribing and
// publishing are safe from any thread.
class EventBus {
public:
    explicit EventBus(VelmoraLock& chainLock);
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    template <class E>
    void subscribe(std::function<void(const E&)> listener) {
        add(typeid(E), false, wrap<E>(std::move(listener)));
    }
    template <class E>
    void subscribeAfterCommit(std::function<void(const E&)> listener) {
        add(typeid(E), true, wrap<E>(std::move(listener)));
    }
    // The event is copied once for the listeners that run after the commit.
    template <class E>
    void publish(const E& event) {
        dispatch(typeid(E), std::make_shared<const E>(event), false);
    }
    // Every listener of the type runs after the commit and the release, as if it had subscribed so.
    template <class E>
    void publishAfterCommit(const E& event) {
        dispatch(typeid(E), std::make_shared<const E>(event), true);
    }

private:
    using Erased = std::function<void(const void*)>;
    struct Listener {
        bool afterCommit;
        Erased call;
    };

    template <class E>
    static Erased wrap(std::function<void(const E&)> listener) {
        return [fn = std::move(listener)](const void* event) { fn(*static_cast<const E*>(event)); };
    }
    void add(std::type_index type, bool afterCommit, Erased call);
    struct Deferred {
        Erased call;
        std::shared_ptr<const void> event;
    };
    void dispatch(std::type_index type, std::shared_ptr<const void> event, bool allAfterCommit);
    void defer(std::vector<Deferred> calls);
    void deliverDeferred() noexcept;
    void invoke(const Erased& call, const void* event) const noexcept;

    VelmoraLock& chainLock_;
    mutable Mutex mutex_;
    Mutex deferredMutex_;
    std::deque<Deferred> deferred_ GUARDED_BY(deferredMutex_);  // committed, waiting for delivery; in commit order
    Mutex deliveryMutex_;                                       // one deliverer at a time keeps the order
    std::unordered_map<std::type_index, std::vector<Listener>> listeners_ GUARDED_BY(mutex_);
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
