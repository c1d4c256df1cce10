/*
 * Asks an NTP server for the time over UDP and returns the four timestamps from which the clock
 * offset is computed. A query parses and resolves its entry first, then takes the mutex, sends one
 * request and waits until the asked endpoint answers or the deadline passes. open must come before
 * query, and close releases the sockets of both address families. The mutex is held for the whole
 * exchange, so a close from another thread waits for it to end.
 */
#include "velmora/component/network/NtpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#include "velmora/component/network/NtpPacket.h"
#include "velmora/util/Clock.h"

namespace velmora {

namespace {

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int32_t parsePort(const std::string& text, const std::string& entry) {
    // The limit of five digits keeps stoi from overflowing, so a longer number is refused here and
    // 99999 by the range test below.
    if (!allDigits(text) || text.size() > 5) throw std::invalid_argument("bad port in NTP server entry " + entry);
    const int32_t port = std::stoi(text);
    if (port < 1 || port > 65535) throw std::invalid_argument("bad port in NTP server entry " + entry);
    return port;
}

// The same address family, address and port.
bool sameEndpoint(const sockaddr_storage& a, const sockaddr* b) {
    // Only family, port and address count; the other fields of the structures, such as the IPv6
    // scope, are ignored. Both sides are in network byte order, so nothing needs converting.
    if (a.ss_family != b->sa_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = *reinterpret_cast<const sockaddr_in*>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = *reinterpret_cast<const sockaddr_in6*>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

uint32_t randomLowBits() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<uint32_t>(engine());
}

std::system_error socketError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

int64_t NtpClient::Exchange::offsetMillis() const noexcept { return NtpPacket::offsetMillis(t1, t2, t3, t4); }

NtpClient::NtpClient(const Clock& clock, std::chrono::milliseconds timeout) : clock_(clock), timeout_(timeout) {}

NtpClient::~NtpClient() { close(); }

NtpClient::ServerAddress NtpClient::parseServer(const std::string& entry) {
    ServerAddress address;
    // For "[::1]:1123" the bracket closes at index 4, which gives the host "::1" and the rest
    // ":1123". Empty brackets close at index 1 and are refused.
    if (!entry.empty() && entry.front() == '[') {
        const auto end = entry.find(']');
        if (end == std::string::npos || end == 1) throw std::invalid_argument("bad NTP server entry " + entry);
        address.host = entry.substr(1, end - 1);
        const std::string rest = entry.substr(end + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw std::invalid_argument("bad NTP server entry " + entry);
            address.port = parsePort(rest.substr(1), entry);
        }
        return address;
    }
    const auto colon = entry.find(':');
    // Exactly one colon separates a port. Two or more mean a bare IPv6 address, so "2001:db8::1"
    // is taken whole and keeps the default port.
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
        address.host = entry.substr(0, colon);
        address.port = parsePort(entry.substr(colon + 1), entry);
    } else {
        address.host = entry;  // a name, an IPv4 address or a bare IPv6 address
    }
    if (address.host.empty()) throw std::invalid_argument("bad NTP server entry " + entry);
    return address;
}

int NtpClient::socketFor(int family) {
    // The reference lets the new descriptor land in the slot of its family, where later queries
    // reuse it. It is stored only once the time-out is set, so a failure leaves the slot at -1.
    int& fd = family == AF_INET6 ? v6_ : v4_;
    if (fd >= 0) return fd;
    const int made = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (made < 0) throw socketError("cannot open the NTP socket");
    timeval tv{};
    // The time-out is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(timeout_.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout_.count() % 1000) * 1000);
    if (::setsockopt(made, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        // The error is built before the socket is closed, since close may overwrite errno.
        const auto error = socketError("cannot set the NTP socket's time-out");
        ::close(made);
        throw error;
    }
    fd = made;
    return fd;
}

void NtpClient::open() {
    LockGuard lock(mutex_);
    if (open_) return;
    // open_ is set only after this succeeds, so a throw leaves the client closed.
    socketFor(AF_INET);
    open_ = true;
}

bool NtpClient::isOpen() const {
    LockGuard lock(mutex_);
    return open_;
}

void NtpClient::close() noexcept {
    LockGuard lock(mutex_);
    for (int* fd : {&v4_, &v6_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    open_ = false;
}

NtpClient::Exchange NtpClient::query(const std::string& entry) {
    const ServerAddress server = parseServer(entry);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    // The look-up can be slow and runs before the mutex is taken, so it does not hold up other
    // calls.
    const int resolved = ::getaddrinfo(server.host.c_str(), std::to_string(server.port).c_str(), &hints, &found);
    if (resolved != 0)
        throw std::runtime_error(std::string("cannot resolve ") + server.host + ": " + gai_strerror(resolved));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
    const addrinfo& target = *found;

    LockGuard lock(mutex_);
    // Tested under the mutex and after the look-up, because the client may have been closed
    // meanwhile.
    if (!open_) throw std::runtime_error("the NTP client is closed");
    const int fd = socketFor(target.ai_family);

    Exchange exchange;
    exchange.t1 = clock_.nowMillis();
    const NtpPacket::Timestamp originate = NtpPacket::fromUnixMillis(exchange.t1, randomLowBits());
    const auto packet = NtpPacket::request(originate);
    if (::sendto(fd, packet.data(), packet.size(), 0, target.ai_addr, target.ai_addrlen) < 0) {
        throw socketError("cannot send to the NTP server");
    }
    // The deadline is fixed once, on the steady clock, so neither stray datagrams nor a change of
    // the system time extend the wait. A stray one after 1000 of 3000 ms leaves 2000.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    std::array<uint8_t, 512> buffer{};
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left already counts as timed out.
        if (left.count() <= 0)
            throw NtpTimeoutException("no answer within " + std::to_string(timeout_.count()) + " ms");
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw socketError("cannot wait for the NTP answer");
        }
        if (ready == 0) continue;  // the deadline check above ends the wait
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // poll can report a datagram that is then discarded; without MSG_DONTWAIT the read could
        // block, whereas now it returns EAGAIN and the loop checks the deadline again.
        const ssize_t got =
            ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            throw socketError("cannot read the NTP answer");  // an ICMP refusal shows here
        }
        // Anything but the server asked is not its answer.
        if (!sameEndpoint(from, target.ai_addr)) continue;
        // Taken before the answer is parsed, so that parsing time does not enter the measured
        // offset.
        exchange.t4 = clock_.nowMillis();
        const NtpPacket::Reply reply =
            NtpPacket::parseReply(ByteSpan(buffer.data(), static_cast<std::size_t>(got)), originate);
        exchange.t2 = NtpPacket::toUnixMillis(reply.receive, exchange.t1);
        exchange.t3 = NtpPacket::toUnixMillis(reply.transmit, exchange.t4);
        return exchange;
    }
}

}  // namespace velmora
