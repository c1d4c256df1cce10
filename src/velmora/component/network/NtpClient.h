#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "velmora/util/Mutex.h"

namespace velmora {

class Clock;

// No answer came from the server within the client's time-out.
class NtpTimeoutException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The node's one SNTP client over UDP. Closed when made; open() readies it for a pass over the servers and
// close() ends that pass. Server entries are "host", "host:port" or "[v6 address]:port", port 123 when none
// is given. A request's transmit timestamp carries random low bits, and only a datagram from the address and
// port asked is taken as the answer. One pass at a time: the calls are serialised.
class NtpClient {
public:
    static constexpr int32_t DEFAULT_PORT = 123;
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{3000};

    struct ServerAddress {
        std::string host;
        int32_t port = DEFAULT_PORT;
        bool operator==(const ServerAddress&) const = default;
    };

    // What one exchange measured, in Unix milliseconds of the local clock and of the server.
    struct Exchange {
        int64_t t1 = 0, t2 = 0, t3 = 0, t4 = 0;
        int64_t offsetMillis() const noexcept;
    };

    // `clock` gives the local times T1 and T4.
    explicit NtpClient(const Clock& clock, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
    ~NtpClient();
    NtpClient(const NtpClient&) = delete;
    NtpClient& operator=(const NtpClient&) = delete;

    // std::invalid_argument for an entry that names no host or a port outside 1..65535.
    static ServerAddress parseServer(const std::string& entry);

    // Opens the IPv4 socket with the receive time-out (an IPv6 one is opened at the first IPv6 server);
    // std::system_error when it cannot be opened. Open already: nothing.
    void open();
    bool isOpen() const;
    // Idempotent; safe at any time.
    void close() noexcept;

    // Resolves the entry (the first address the look-up gives), sends one request and waits for its answer.
    // NtpTimeoutException when none came in time; std::runtime_error (or a subclass) for every other failure:
    // the client not open, a name that does not resolve, a refused send, an answer the packet rules refuse.
    Exchange query(const std::string& entry);

    std::chrono::milliseconds timeout() const noexcept { return timeout_; }

private:
    int socketFor(int family) REQUIRES(mutex_);

    const Clock& clock_;
    const std::chrono::milliseconds timeout_;
    mutable Mutex mutex_;
    bool open_ GUARDED_BY(mutex_) = false;
    int v4_ GUARDED_BY(mutex_) = -1;
    int v6_ GUARDED_BY(mutex_) = -1;
};

}  // namespace velmora
