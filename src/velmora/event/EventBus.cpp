#include "velmora/event/EventBus.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "velmora/db/Database.h"
#include "velmora/util/Loggers.h"

namespace velmora {

EventBus::EventBus() : logger_(Loggers::get("EventBus")) {}

void EventBus::add(std::type_index type, bool afterCommit, Erased call) {
    std::lock_guard lock(mutex_);
    listeners_[type].push_back(Listener{afterCommit, std::move(call)});
}

void EventBus::dispatch(std::type_index type, std::shared_ptr<const void> event) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        auto found = listeners_.find(type);
        if (found == listeners_.end()) return;
        listeners = found->second;
    }
    for (const Listener& listener : listeners) {
        if (listener.afterCommit && Database::hasTransaction()) {
            Database::afterCommit([this, call = listener.call, event] { invoke(call, event.get()); });
        } else {
            invoke(listener.call, event.get());
        }
    }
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
