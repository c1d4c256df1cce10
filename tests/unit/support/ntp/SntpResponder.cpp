/*
 * Runs a small UDP time server on loopback for tests, with a worker thread that polls one socket
 * and answers what arrives there. The constructor opens both sockets before it starts the thread,
 * and the destructor stops and joins the thread before it closes them. Offset and mode are atomics
 * that the worker loads anew for each request, so a test can change them while it runs. The last
 * request's transmit timestamp is shared under a mutex instead.
 */
#include "support/ntp/SntpResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "velmora/component/network/NtpPacket.h"

namespace velmora::test {

namespace {

// Port 0 makes the kernel pick a free port at bind, and getsockname then reads the choice back
// into port in host byte order.
int boundLoopbackSocket(int32_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "responder socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::system_error(errno, std::generic_category(), "responder bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void put(std::array<uint8_t, NtpPacket::SIZE>& packet, std::size_t at, uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) packet[at + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

int64_t systemMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SntpResponder::SntpResponder(int64_t offsetMillis, Mode mode, std::function<int64_t()> now)
    : now_(now ? std::move(now) : std::function<int64_t()>(systemMillis)), offset_(offsetMillis), mode_(mode) {
    int32_t unused = 0;
    fd_ = boundLoopbackSocket(port_);
    otherFd_ = boundLoopbackSocket(unused);
    thread_ = std::jthread([this](std::stop_token stop) {
        try {
            serve(stop);
        } catch (...) {
            // A test's time source failed; the responder falls silent, which the test sees as no answer.
        }
    });
}

SntpResponder::~SntpResponder() {
    // The worker sees the stop once its current poll of at most 20 ms ends; the join must come
    // before the closes, since serve uses both descriptors.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(otherFd_);
}

std::optional<uint64_t> SntpResponder::lastTransmit() const {
    std::lock_guard lock(mutex_);
    return lastTransmit_;
}

void SntpResponder::serve(const std::stop_token& stop) {
    std::array<uint8_t, 512> buffer{};
    while (!stop.stop_requested()) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A datagram shorter than a full packet is dropped without being counted or changing
        // lastTransmit_.
        if (got < static_cast<ssize_t>(NtpPacket::SIZE)) continue;
        uint64_t transmit = 0;
        for (std::size_t i = 0; i < 8; ++i) transmit = (transmit << 8) | buffer[40 + i];
        {
            std::lock_guard lock(mutex_);
            lastTransmit_ = transmit;
        }
        // Counted before the mode is looked at, so requests met with silence count too.
        ++requests_;
        const Mode mode = mode_.load();
        if (mode == Mode::SILENT) continue;
        // One reading fills reference, receive and transmit, so the answer claims no processing
        // time.
        const NtpPacket::Timestamp time = NtpPacket::fromUnixMillis(now_() + offset_.load());
        std::array<uint8_t, NtpPacket::SIZE> answer{};
        answer[0] = (0 << 6) | (3 << 3) | 4;  // no leap warning, version 3, server
        answer[1] = 2;                        // stratum
        put(answer, 16, time);                // reference
        // Flipping the lowest bit is enough to make the originate differ from what the client
        // sent.
        put(answer, 24, mode == Mode::WRONG_ORIGINATE ? transmit ^ 1 : transmit);
        put(answer, 32, time);  // receive
        put(answer, 40, time);  // transmit
        const int out = mode == Mode::OTHER_PORT ? otherFd_ : fd_;
        ::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

}  // namespace velmora::test
