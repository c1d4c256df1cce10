#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "velmora/core/TaskScheduler.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class VelmoraTxManager;

// Expires pending transactions older than six hours (by their own timestamps), with the later nonces of their
// senders. Runs on the shared scheduler, first one delay after start and then one delay after the end of each
// run (a fixed delay, not a fixed rate), whether or not the node is synchronised. No run ever lets an error out.
class MempoolJanitor {
public:
    static constexpr int64_t MAX_AGE_MS = 21600000;
    static constexpr std::chrono::milliseconds DEFAULT_DELAY{60000};

    MempoolJanitor(VelmoraTxManager& txManager, TaskScheduler& scheduler,
                   std::chrono::milliseconds delay = DEFAULT_DELAY);
    ~MempoolJanitor();
    MempoolJanitor(const MempoolJanitor&) = delete;
    MempoolJanitor& operator=(const MempoolJanitor&) = delete;

    // One run: INFO "Mempool janitor evicted {} expired pending transaction(s)" when it removed any, WARN
    // "Mempool janitor failed: {}" on an error.
    void sweep() noexcept;

    // Arms the schedule; a call while armed does nothing.
    void start();
    // Ends the schedule, waiting for a run in progress (unless called from one); safe to call more than once.
    void stop();
    // Completed runs since construction.
    int64_t runs() const;

private:
    VelmoraTxManager& txManager_;
    TaskScheduler& scheduler_;
    std::chrono::milliseconds delay_;
    mutable Mutex mutex_;
    int64_t runs_ GUARDED_BY(mutex_) = 0;
    TaskScheduler::Handle job_;  // last: cancelled before the members its runs use go
};

}  // namespace velmora
