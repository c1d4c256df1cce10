#include "velmora/component/core/MempoolJanitor.h"

#include <spdlog/spdlog.h>

#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() {
    auto named = spdlog::get("MempoolJanitor");
    return named ? named : spdlog::default_logger();
}

}  // namespace

MempoolJanitor::MempoolJanitor(VelmoraTxManager& txManager, std::chrono::milliseconds delay)
    : txManager_(txManager), delay_(delay) {}

MempoolJanitor::~MempoolJanitor() { stop(); }

void MempoolJanitor::sweep() noexcept {
    try {
        const int32_t evicted = txManager_.evictExpired(MAX_AGE_MS);
        if (evicted > 0) logger()->info("Mempool janitor evicted {} expired pending transaction(s)", evicted);
    } catch (const std::exception& e) {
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
    std::lock_guard lock(mutex_);
    ++runs_;
}

void MempoolJanitor::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { loop(std::move(stop)); });
}

void MempoolJanitor::stop() {
    std::jthread thread;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
}

int64_t MempoolJanitor::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

void MempoolJanitor::loop(std::stop_token stop) {
    try {
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(mutex_);
                // The wait starts after the previous run ended: a fixed delay between runs.
                wake_.wait_for(lock, stop, delay_, [] { return false; });
            }
            if (stop.stop_requested()) return;
            sweep();
        }
    } catch (const std::exception& e) {
        logger()->error("Mempool janitor stopped: {}", e.what());
    } catch (...) {
        logger()->error("Mempool janitor stopped");
    }
}

}  // namespace velmora
