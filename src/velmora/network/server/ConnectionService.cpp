/*
 * Turns an asynchronous dial into a call that waits a bounded time for its result. connect starts
 * the dial and sleeps on an Outcome, which the dial's callbacks complete from another thread. The
 * callbacks share ownership of that Outcome and hold copies of whatever else they need, so they
 * still work after the caller has stopped waiting.
 */
#include "velmora/network/server/ConnectionService.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "velmora/model/network/NetworkAddress.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/Mutex.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("ConnectionService"); }

// The outcome of one attempt, shared with callbacks that may outlive the waiting caller.
struct Outcome {
    Mutex mutex;
    std::condition_variable done;
    // Tells a failed attempt from one still pending; connected means something only once this is
    // true.
    bool completed GUARDED_BY(mutex) = false;
    bool connected GUARDED_BY(mutex) = false;
};

}  // namespace

// The runtime is held by reference and must outlive the dialler.
P2pDialler::P2pDialler(P2pRuntime& runtime, std::shared_ptr<const PipelineFactory> clientPipeline, bool keepAlive,
                       std::chrono::milliseconds connectTimeout)
    : runtime_(runtime), clientPipeline_(std::move(clientPipeline)), options_{keepAlive, connectTimeout} {}

void P2pDialler::dial(const NetworkAddress& address, std::function<void(std::shared_ptr<Channel>)> onConnected,
                      std::function<void(const DialError&)> onFailed) {
    runtime_.dial(address.getHost(), address.getPort(), options_, clientPipeline_, std::move(onConnected),
                  std::move(onFailed));
}

ConnectionService::ConnectionService(std::function<std::shared_ptr<Dialler>()> resolveDialler,
                                     std::function<void(const NetworkAddress&)> onUnreachable,
                                     std::chrono::milliseconds wait)
    : resolveDialler_(std::move(resolveDialler)), onUnreachable_(std::move(onUnreachable)), wait_(wait) {}

// With the default times the wait ends after 5 s but a dial may take 30 s: one that connects after
// 12 s has already returned false here, and onConnect still runs.
bool ConnectionService::connect(const NetworkAddress& address,
                                std::function<void(std::shared_ptr<Channel>)> onConnect) {
    try {
        std::shared_ptr<Dialler> dialler = resolveDialler_ ? resolveDialler_() : nullptr;
        // No dial was tried, so the address is not reported as unreachable.
        if (!dialler || dialler->isShuttingDown()) return false;
        auto outcome = std::make_shared<Outcome>();
        auto finish = [outcome](bool connected) {
            {
                LockGuard lock(outcome->mutex);
                outcome->completed = true;
                outcome->connected = connected;
            }
            outcome->done.notify_all();
        };
        dialler->dial(
            address,
            [finish, onConnect = std::move(onConnect)](std::shared_ptr<Channel> channel) {
                // Wakes the caller first, so a slow onConnect does not use up the wait; connect
                // may thus return true before onConnect has finished.
                finish(true);
                if (onConnect) onConnect(std::move(channel));
            },
            [finish, address, onUnreachable = onUnreachable_](const DialError& error) {
                // The removal comes first: a caller told "not connected" must find the address gone already.
                if (!error.cancelled) {
                    // A cancelled attempt skips this block and its address is kept.
                    logger()->debug("Dial of {}:{} failed: {}", address.getHost(), address.getPort(), error.message);
                    try {
                        if (onUnreachable) onUnreachable(address);
                    } catch (...) {
                        // Completes the outcome before the exception travels on, or the caller
                        // would sleep through the whole wait.
                        finish(false);
                        throw;
                    }
                }
                finish(false);
            });
        UniqueLock lock(outcome->mutex);
        lock.waitFor(outcome->done, wait_, [&]() REQUIRES(outcome->mutex) { return outcome->completed; });
        // Read under the lock; a wait that ran out leaves completed false and gives false.
        return outcome->completed && outcome->connected;
    } catch (const std::exception& e) {
        logger()->debug("Dial of {}:{} failed: {}", address.getHost(), address.getPort(), e.what());
        return false;
    }
}

}  // namespace velmora
