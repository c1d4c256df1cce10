#pragma once

#include <cstdint>
#include <functional>

namespace velmora {

// The process clock: milliseconds since the Unix epoch. Reads the system clock unless a test pins it
// (a fixed instant or a function of its own). Safe to read from any thread while another pins it.
class Clock {
public:
    Clock() = delete;

    static int64_t nowMillis();

    // Every read returns this instant until the clock is pinned otherwise or reset.
    static void setFixed(int64_t millis);
    // Moves a fixed instant; pins the current reading first when the clock was not fixed.
    static void advance(int64_t deltaMillis);
    // Every read calls the source (which must be safe to call from any thread); an empty function resets.
    static void setSource(std::function<int64_t()> source);
    // Back to the system clock.
    static void useSystem();

    static int64_t systemMillis();
};

}  // namespace velmora
