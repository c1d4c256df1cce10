/*
 * Answers time reads by mode_: a fixed instant, a custom source or the system clock. Setters
 * publish their data before the mode, so a reader that sees a mode also finds its data.
 */
#include "velmora/util/Clock.h"

#include <chrono>

namespace velmora {

int64_t Clock::systemMillis() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

int64_t Clock::nowMillis() const {
    switch (mode_.load(std::memory_order_acquire)) {
        case FIXED:
            return fixed_.load(std::memory_order_acquire);
        case SOURCE: {
            std::shared_ptr<const std::function<int64_t()>> source;
            {
                // Only the pointer copy is locked. The call runs outside, so a source may itself
                // use this clock's setters, and the copy keeps it alive if it is replaced
                // meanwhile.
                const LockGuard lock(sourceMutex_);
                source = source_;
            }
            if (source && *source) return (*source)();
            return systemMillis();
        }
        default:
            return systemMillis();
    }
}

void Clock::setFixed(int64_t millis) {
    fixed_.store(millis, std::memory_order_release);
    mode_.store(FIXED, std::memory_order_release);
}

void Clock::advance(int64_t deltaMillis) {
    if (mode_.load(std::memory_order_acquire) != FIXED) setFixed(nowMillis());
    fixed_.fetch_add(deltaMillis, std::memory_order_acq_rel);
}

void Clock::setSource(std::function<int64_t()> source) {
    if (!source) {
        useSystem();
        return;
    }
    {
        const LockGuard lock(sourceMutex_);
        source_ = std::make_shared<const std::function<int64_t()>>(std::move(source));
    }
    mode_.store(SOURCE, std::memory_order_release);
}

void Clock::useSystem() {
    // The mode changes first; a reader still in SOURCE that finds the pointer gone falls back to
    // system time.
    mode_.store(SYSTEM, std::memory_order_release);
    const LockGuard lock(sourceMutex_);
    source_.reset();
}

}  // namespace velmora
