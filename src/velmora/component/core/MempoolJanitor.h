#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmora {

class VelmoraTxManager;

// Expires pending transactions older than six hours (by their own timestamps), with the later nonces of their
// senders. Runs on its own thread, first one delay after start and then one delay after the end of each run
// (a fixed delay, not a fixed rate), whether or not the node is synchronised. No run ever lets an error out.
class MempoolJanitor {
public:
    static constexpr int64_t MAX_AGE_MS = 21600000;
    static constexpr std::chrono::milliseconds DEFAULT_DELAY{60000};

    explicit MempoolJanitor(VelmoraTxManager& txManager, std::chrono::milliseconds delay = DEFAULT_DELAY);
    ~MempoolJanitor();
    MempoolJanitor(const MempoolJanitor&) = delete;
    MempoolJanitor& operator=(const MempoolJanitor&) = delete;

    // One run: INFO "Mempool janitor evicted {} expired pending transaction(s)" when it removed any, WARN
    // "Mempool janitor failed: {}" on an error.
    void sweep() noexcept;

    // Arms the schedule; a second call does nothing.
    void start();
    // Ends the schedule, waiting for a run in progress; safe to call more than once.
    void stop();
    // Completed runs since construction.
    int64_t runs() const;

private:
    void loop(std::stop_token stop);

    VelmoraTxManager& txManager_;
    std::chrono::milliseconds delay_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    int64_t runs_ = 0;
    std::jthread thread_;
};

}  // namespace velmora
