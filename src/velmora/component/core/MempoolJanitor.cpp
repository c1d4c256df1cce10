/*
 * Each run asks the transaction manager to evict pending transactions past the age limit, logs the
 * outcome and adds one to a counter. start() hands sweep() to the scheduler as a repeating job;
 * stop(), which the destructor also calls, takes the job's handle back and cancels it. One mutex
 * covers both the handle and the counter.
 */
#include "velmora/component/core/MempoolJanitor.h"

#include <spdlog/spdlog.h>

#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("MempoolJanitor"); }

}  // namespace

MempoolJanitor::MempoolJanitor(VelmoraTxManager& txManager, TaskScheduler& scheduler, std::chrono::milliseconds delay)
    : txManager_(txManager), scheduler_(scheduler), delay_(delay) {}

MempoolJanitor::~MempoolJanitor() { stop(); }

void MempoolJanitor::sweep() noexcept {
    try {
        const int32_t evicted = txManager_.evictExpired(MAX_AGE_MS);
        if (evicted > 0) logger()->info("Mempool janitor evicted {} expired pending transaction(s)", evicted);
    } catch (const std::exception& e) {
        // Logging can throw too, and an exception leaving a noexcept function would end the
        // process.
        try {
            logger()->warn("Mempool janitor failed: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            logger()->warn("Mempool janitor failed: {}", "unknown error");
        } catch (...) {
        }
    }
    // Failed runs count as well, since both handlers fall through to here.
    LockGuard lock(mutex_);
    ++runs_;
}

void MempoolJanitor::start() {
    TaskScheduler::Handle previous;  // a stopped scheduler's handle, released after the lock
    LockGuard lock(mutex_);
    if (job_.active()) return;
    previous = std::move(job_);
    job_ = scheduler_.scheduleWithFixedDelay("MempoolJanitor.sweep", delay_, delay_, [this] { sweep(); });
}

void MempoolJanitor::stop() {
    TaskScheduler::Handle job;
    {
        LockGuard lock(mutex_);
        job = std::move(job_);
    }
    job.cancel();  // outside the lock: a run in progress takes it to count itself
}

int64_t MempoolJanitor::runs() const {
    LockGuard lock(mutex_);
    return runs_;
}

}  // namespace velmora
