/*
 * Runs posted tasks on a fixed set of threads, oldest first. One mutex covers the queue, the idle
 * list and the stop flag; a worker without work lists itself and sleeps on its own semaphore, and
 * post or stop unlists it before waking it. Tasks still queued at stop are destroyed unrun.
 */
#include "velmora/api/server/HttpWorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "velmora/api/server/HttpServerLog.h"

namespace velmora::httpserver {

// Zero or a negative count still gives one thread. The vector must keep its size, since each
// thread holds a reference to its element.
HttpWorkerPool::HttpWorkerPool(int threads) : workers_(static_cast<std::size_t>(std::max(1, threads))) {
    for (Worker& worker : workers_) {
        worker.thread = std::thread([this, &worker] { run(worker); });
    }
}

void HttpWorkerPool::post(std::function<void()> task) {
    Worker* sleeper = nullptr;
    {
        LockGuard lock(mutex_);
        if (stopped_) return;
        tasks_.push_back(std::move(task));
        if (!idle_.empty()) {
            sleeper = idle_.back();
            idle_.pop_back();
        }
    }
    if (sleeper != nullptr) sleeper->wake.release();
}

void HttpWorkerPool::stop() noexcept {
    // Declared outside the locked block so that the dropped tasks are destroyed without the mutex
    // held.
    std::deque<std::function<void()>> dropped;
    std::vector<Worker*> sleepers;
    {
        LockGuard lock(mutex_);
        stopped_ = true;
        dropped.swap(tasks_);
        sleepers.swap(idle_);
    }
    for (Worker* worker : sleepers) worker->wake.release();
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

void HttpWorkerPool::run(Worker& self) {
    pthread_setname_np(pthread_self(), "velmora-http");
    UniqueLock lock(mutex_);
    while (!stopped_) {
        if (tasks_.empty()) {
            idle_.push_back(&self);
            lock.unlock();
            // A post between the unlock and this line has already released the semaphore, so the
            // wake is not lost. Another worker may have taken the task meanwhile, hence the fresh
            // check.
            self.wake.acquire();
            lock.lock();
            continue;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        guarded("HTTP task", task);
        task = nullptr;  // what the task holds goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace velmora::httpserver
