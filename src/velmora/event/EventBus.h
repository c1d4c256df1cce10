#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace velmora {

// The in-process event publisher. Listeners subscribe per event type, either to run at once on the
// publishing thread, or to run after the publishing thread's database transaction has committed (at once
// when no transaction is open; never when it rolls back). Listeners of one type run in subscription order.
// A listener that throws is logged and the others still run; the publisher never sees the error, so a
// committed block is never undone by a listener. Subscribing and publishing are safe from any thread.
class EventBus {
public:
    EventBus();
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
        dispatch(typeid(E), std::make_shared<const E>(event));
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
    void dispatch(std::type_index type, std::shared_ptr<const void> event);
    void invoke(const Erased& call, const void* event) const noexcept;

    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::vector<Listener>> listeners_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora
