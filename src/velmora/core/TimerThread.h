#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "velmora/util/Mutex.h"

namespace velmora {

// One named thread that runs a callback once, a delay after it was armed. Arming again replaces the pending
// callback, also from inside a callback (a loop re-arms itself). A callback that throws is logged (logger
// "TimerThread") and the thread carries on. Never destroy a TimerThread from inside its own callback.
class TimerThread {
public:
    using Callback = std::function<void()>;

    // The thread is named after `name`, cut to the 15 bytes a thread name holds.
    explicit TimerThread(std::string name);
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Runs `fn` once `delay` from now (a negative delay counts as none), dropping any pending callback.
    // Does nothing once stopped; throws std::invalid_argument for an empty `fn`.
    void arm(std::chrono::milliseconds delay, Callback fn);
    // Drops the pending callback, if any, and says whether there was one. A callback already running finishes.
    bool cancel() noexcept;
    // Drops the pending callback and ends the thread, waiting for a running callback unless called from it.
    // Idempotent.
    void stop();
    // True while a callback waits for its time.
    bool armed() const noexcept;
    const std::string& name() const noexcept { return name_; }

private:
    using Clock = std::chrono::steady_clock;
    void loop(const std::stop_token& stop);

    const std::string name_;
    mutable Mutex mutex_;
    std::condition_variable_any wake_;
    Callback pending_ GUARDED_BY(mutex_);
    Clock::time_point deadline_ GUARDED_BY(mutex_);
    uint64_t generation_ GUARDED_BY(mutex_) =
        0;  // bumped by every arm and cancel, so a waiting thread notices the change
    bool stopped_ GUARDED_BY(mutex_) = false;
    Mutex joinMutex_;      // a second stop() waits for the first one's join
    std::jthread thread_;  // last: it starts once the members above exist
    std::thread::id threadId_;
};

}  // namespace velmora
