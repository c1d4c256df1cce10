#include "velmora/util/Clock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

enum Mode : int { SYSTEM = 0, FIXED = 1, SOURCE = 2 };

// The fast paths (system, fixed) take no lock; only a custom source is read under the mutex.
std::atomic<int> gMode{SYSTEM};
std::atomic<int64_t> gFixed{0};
std::mutex gSourceMutex;
std::shared_ptr<const std::function<int64_t()>> gSource;  // guarded by gSourceMutex

}  // namespace

int64_t Clock::systemMillis() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

int64_t Clock::nowMillis() {
    switch (gMode.load(std::memory_order_acquire)) {
        case FIXED:
            return gFixed.load(std::memory_order_acquire);
        case SOURCE: {
            std::shared_ptr<const std::function<int64_t()>> source;
            {
                const std::lock_guard lock(gSourceMutex);
                source = gSource;
            }
            if (source && *source) return (*source)();
            return systemMillis();
        }
        default:
            return systemMillis();
    }
}

void Clock::setFixed(int64_t millis) {
    gFixed.store(millis, std::memory_order_release);
    gMode.store(FIXED, std::memory_order_release);
}

void Clock::advance(int64_t deltaMillis) {
    if (gMode.load(std::memory_order_acquire) != FIXED) setFixed(nowMillis());
    gFixed.fetch_add(deltaMillis, std::memory_order_acq_rel);
}

void Clock::setSource(std::function<int64_t()> source) {
    if (!source) {
        useSystem();
        return;
    }
    {
        const std::lock_guard lock(gSourceMutex);
        gSource = std::make_shared<const std::function<int64_t()>>(std::move(source));
    }
    gMode.store(SOURCE, std::memory_order_release);
}

void Clock::useSystem() {
    gMode.store(SYSTEM, std::memory_order_release);
    const std::lock_guard lock(gSourceMutex);
    gSource.reset();
}

}  // namespace velmora
