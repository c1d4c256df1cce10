#include "velmora/core/sync/TipCheckWatch.h"

#include <algorithm>

namespace velmora {

void TipCheckWatch::restart(int64_t nowMillis) {
    LockGuard lock(mutex_);
    startedAt_ = nowMillis;
    attempts_ = 0;
}

TipCheckWatch::Decision TipCheckWatch::retry(int64_t nowMillis) {
    LockGuard lock(mutex_);
    const int32_t before = attempts_;
    if (attempts_ < INT32_MAX) ++attempts_;
    // Unsigned difference: a clock far from the start must not overflow it; a clock behind the start gives up never.
    if (nowMillis >= startedAt_ &&
        static_cast<uint64_t>(nowMillis) - static_cast<uint64_t>(startedAt_) >= static_cast<uint64_t>(timeoutMillis_)) {
        return Decision::GIVE_UP;
    }
    const int64_t perMinute = 60000 / std::max<int64_t>(periodMillis_, 1);
    const int64_t every = std::max<int64_t>(perMinute, 1);
    if (before == 0 || (static_cast<int64_t>(before) + 1) % every == 0) return Decision::RETRY_LOUD;
    return Decision::RETRY;
}

int32_t TipCheckWatch::retries() const {
    LockGuard lock(mutex_);
    return attempts_;
}

int64_t TipCheckWatch::startedAt() const {
    LockGuard lock(mutex_);
    return startedAt_;
}

}  // namespace velmora
