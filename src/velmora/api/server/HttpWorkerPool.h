#pragma once

#include <deque>
#include <functional>
#include <semaphore>
#include <thread>
#include <vector>

#include "velmora/util/Mutex.h"

namespace velmora::httpserver {

// A fixed number of threads taking tasks in order.
// A task goes to a sleeping worker by that worker's own semaphore. The I/O threads post and the workers take at a
// high rate; a shared condition variable made them queue on its internal locks.
class HttpWorkerPool {
public:
    explicit HttpWorkerPool(int threads);
    ~HttpWorkerPool() { stop(); }

    void post(std::function<void()> task);

    void stop() noexcept;

private:
    struct Worker {
        std::thread thread;
        // Released once for each time the worker is taken off the idle list, so it never passes one.
        std::binary_semaphore wake{0};
    };

    void run(Worker& self);

    Mutex mutex_;
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    std::vector<Worker*> idle_ GUARDED_BY(mutex_);  // asleep on their semaphores, the latest last
    bool stopped_ GUARDED_BY(mutex_) = false;
    std::vector<Worker> workers_;
};

}  // namespace velmora::httpserver
