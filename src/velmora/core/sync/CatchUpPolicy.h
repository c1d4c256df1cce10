#pragma once

#include <cstdint>
#include <mutex>

#include "velmora/util/Mutex.h"

namespace velmora {

// The highest live block height seen ahead of the tip while the node was behind, and how many further catch-up
// rounds that height has started. Each operation takes the policy's own lock: consensus, network and API threads
// use it beside the synchroniser's worker.
class CatchUpPolicy {
public:
    static constexpr int32_t DEFAULT_MAX_EXTRA_ROUNDS = 4;

    explicit CatchUpPolicy(int32_t maxExtraRounds = DEFAULT_MAX_EXTRA_ROUNDS) noexcept
        : maxExtraRounds_(maxExtraRounds) {}

    // Keeps the higher height; a new highest height gives it a fresh set of rounds.
    void sawBlockAhead(int64_t height);
    // 0 when none was seen.
    int64_t seenAhead() const;
    // True (and one round counted) while the tip is still below the height seen ahead, the last commit stored
    // something and rounds are left; otherwise the height and the count are forgotten.
    bool shouldContinue(int64_t tipHeight, bool savedAny);

private:
    const int32_t maxExtraRounds_;
    mutable Mutex mutex_;
    int64_t seenAhead_ GUARDED_BY(mutex_) = 0;
    int32_t extraRounds_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmora
