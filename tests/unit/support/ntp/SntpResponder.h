#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::test {

// An SNTP server on 127.0.0.1 (an ephemeral port) for tests: answers each request with its own clock moved
// by a chosen offset, or misbehaves as told. Runs on a thread of its own until destroyed.
class SntpResponder {
public:
    enum class Mode {
        ANSWER,           // a proper server answer
        SILENT,           // reads the request and sends nothing
        WRONG_ORIGINATE,  // answers with another originate timestamp
        OTHER_PORT,       // sends the proper answer, but from another port
    };

    // `now` gives the responder's time in Unix milliseconds before the offset; the system clock when empty.
    explicit SntpResponder(int64_t offsetMillis = 0, Mode mode = Mode::ANSWER, std::function<int64_t()> now = {});
    ~SntpResponder();
    SntpResponder(const SntpResponder&) = delete;
    SntpResponder& operator=(const SntpResponder&) = delete;

    int32_t port() const noexcept { return port_; }
    // "127.0.0.1:<port>", as a node.ntp-servers entry.
    std::string entry() const { return "127.0.0.1:" + std::to_string(port_); }

    void setOffset(int64_t offsetMillis) noexcept { offset_ = offsetMillis; }
    void setMode(Mode mode) noexcept { mode_ = mode; }
    int64_t requests() const noexcept { return requests_; }
    // The transmit timestamp of the last request read.
    std::optional<uint64_t> lastTransmit() const;

private:
    void serve(const std::stop_token& stop);

    std::function<int64_t()> now_;
    std::atomic<int64_t> offset_;
    std::atomic<Mode> mode_;
    std::atomic<int64_t> requests_{0};
    mutable std::mutex mutex_;
    std::optional<uint64_t> lastTransmit_;  // guarded by mutex_
    int fd_ = -1;
    int otherFd_ = -1;
    int32_t port_ = 0;
    std::jthread thread_;  // last: it starts once the members above exist
};

}  // namespace velmora::test
