#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/component/update/UpdateInfo.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class Clock;
class UpdateProperties;

// The release check: now and then fetches the release manifest, compares its version with the node's own and
// logs a notice once per newer version. It only notifies; nothing is downloaded or installed, and nothing is
// kept across restarts. tick/check/apply run on the scheduler one at a time; info and updateAvailable may be
// called from any thread at any time (each field is published whole, one after another).
class UpdateChecker {
public:
    static constexpr std::chrono::milliseconds FIRST_TICK{60'000};
    static constexpr std::chrono::milliseconds TICK_DELAY{3'600'000};
    static constexpr long CONNECT_TIMEOUT_MS = 10'000;
    static constexpr long REQUEST_TIMEOUT_MS = 10'000;
    static constexpr int MAX_REDIRECTS = 10;

    UpdateChecker(const UpdateProperties& properties, const Clock& clock);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Arms tick on the shared pool: first after FIRST_TICK, then TICK_DELAY after each run ended.
    TaskScheduler::Handle arm(TaskScheduler& scheduler);
    // One periodic run: an attempt when enabled and at least one interval after the previous attempt began.
    void tick();
    // One attempt; every failure is logged at debug level and swallowed.
    void check() noexcept;
    // Reads one manifest body into the state; throws on a body that is not JSON.
    void apply(const std::string& body);
    UpdateInfo info() const;
    bool updateAvailable() const;

    static bool isNewer(std::string_view candidate, std::string_view current);
    // Redirects are followed, except from HTTPS to plain HTTP.
    static bool redirectAllowed(std::string_view from, std::string_view to);

private:
    struct Answer {
        long status = 0;
        std::string body;
    };
    Answer fetch(const std::string& url);

    const UpdateProperties& properties_;
    const Clock& clock_;

    std::atomic<std::shared_ptr<const std::string>> latest_;
    std::atomic<std::shared_ptr<const std::string>> latestUrl_;
    std::atomic<std::shared_ptr<const int64_t>> checkedAt_;
    std::atomic<std::shared_ptr<const std::string>> announced_;
    std::atomic<int64_t> lastCheck_{0};

    Mutex clientMutex_;
    void* client_ GUARDED_BY(clientMutex_) =
        nullptr;  // the HTTP client (a curl easy handle), built at the first attempt
};

}  // namespace velmora
