#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "velmora/util/Mutex.h"

namespace velmora {

// A ledger's clock: milliseconds since the Unix epoch. Reads the system clock unless a test pins it (a fixed
// instant or a function of its own). Each ledger context owns one, so two ledgers in one process can run on
// different clocks. Safe to read from any thread while another pins it.
class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    int64_t nowMillis() const;

    // Every read returns this instant until the clock is pinned otherwise or reset.
    void setFixed(int64_t millis);
    // Moves a fixed instant; pins the current reading first when the clock was not fixed.
    void advance(int64_t deltaMillis);
    // Every read calls the source (which must be safe to call from any thread); an empty function resets.
    void setSource(std::function<int64_t()> source);
    // Back to the system clock.
    void useSystem();

    static int64_t systemMillis();

private:
    enum Mode : int { SYSTEM = 0, FIXED = 1, SOURCE = 2 };

    // The fast paths (system, fixed) take no lock; only a custom source is read under the mutex.
    std::atomic<int> mode_{SYSTEM};
    std::atomic<int64_t> fixed_{0};
    mutable Mutex sourceMutex_;
    std::shared_ptr<const std::function<int64_t()>> source_ GUARDED_BY(sourceMutex_);
};

}  // namespace velmora
