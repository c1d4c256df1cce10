#pragma once

#include <cstdint>
#include <mutex>

#include "velmora/util/Mutex.h"

namespace velmora {

// The clock of the current tip check: when it started and how many retries it counted. Each operation takes the
// watch's own lock.
class TipCheckWatch {
public:
    enum class Decision { RETRY, RETRY_LOUD, GIVE_UP };

    TipCheckWatch(int64_t timeoutMillis, int64_t periodMillis) noexcept
        : timeoutMillis_(timeoutMillis), periodMillis_(periodMillis) {}

    // Start time := now, attempts := 0.
    void restart(int64_t nowMillis);
    // Counts one attempt: GIVE_UP once the timeout has passed since the start, RETRY_LOUD on the first attempt and
    // on every attempt whose number is a multiple of the retries in a minute, RETRY otherwise.
    Decision retry(int64_t nowMillis);
    int32_t retries() const;
    int64_t startedAt() const;

private:
    const int64_t timeoutMillis_;
    const int64_t periodMillis_;
    mutable Mutex mutex_;
    int64_t startedAt_ GUARDED_BY(mutex_) = 0;
    int32_t attempts_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmora
