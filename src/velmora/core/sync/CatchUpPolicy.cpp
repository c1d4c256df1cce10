/*
 * Bounds the extra catch-up rounds one seen height can cause, changing height and count together
 * under one lock.
 */
#include "velmora/core/sync/CatchUpPolicy.h"

namespace velmora {

void CatchUpPolicy::sawBlockAhead(int64_t height) {
    LockGuard lock(mutex_);
    // An equal or lower height leaves the count alone, so repeats cannot renew the rounds.
    if (height > seenAhead_) {
        seenAhead_ = height;
        extraRounds_ = 0;
    }
}

int64_t CatchUpPolicy::seenAhead() const {
    LockGuard lock(mutex_);
    return seenAhead_;
}

bool CatchUpPolicy::shouldContinue(int64_t tipHeight, bool savedAny) {
    LockGuard lock(mutex_);
    if (tipHeight < seenAhead_ && savedAny && extraRounds_ < maxExtraRounds_) {
        ++extraRounds_;
        return true;
    }
    seenAhead_ = 0;
    extraRounds_ = 0;
    return false;
}

}  // namespace velmora
