#pragma once

#include <array>
#include <cstdint>

#include "velmora/util/Bytes.h"

namespace velmora {

// The 48-byte SNTP packet of a client request and of a server's answer, and the conversions between NTP
// timestamps (seconds since 1900 in the high 32 bits, the fraction of a second in the low 32) and Unix
// milliseconds. Pure functions; safe on any thread.
class NtpPacket {
public:
    NtpPacket() = delete;

    static constexpr std::size_t SIZE = 48;
    // Seconds from 1900-01-01 (the NTP prime epoch) to 1970-01-01.
    static constexpr int64_t UNIX_EPOCH_SECONDS = 2208988800LL;
    // The low fraction bits of a request's transmit timestamp that are drawn at random, so that an answer
    // cannot be forged by guessing the send time (2^-20 s is below a microsecond, far under a millisecond).
    static constexpr int RANDOM_FRACTION_BITS = 20;

    using Timestamp = uint64_t;

    // The server's side of one exchange.
    struct Reply {
        Timestamp receive = 0;   // T2
        Timestamp transmit = 0;  // T3
    };

    // The timestamp of a Unix time in milliseconds, with `lowBits` in the low RANDOM_FRACTION_BITS bits of
    // the fraction. Times after 2036-02-07 wrap into the next era, as the format does.
    static Timestamp fromUnixMillis(int64_t unixMillis, uint32_t lowBits = 0) noexcept;
    // The Unix time in milliseconds (rounded to the nearest) of a timestamp, taken in the era that puts it nearest to
    // `referenceMillis` (the local clock), so that the 2036 wrap of the seconds is crossed correctly.
    static int64_t toUnixMillis(Timestamp timestamp, int64_t referenceMillis) noexcept;

    // A client request: version 3, mode 3, everything zero but the transmit timestamp.
    static std::array<uint8_t, SIZE> request(Timestamp transmit) noexcept;
    // Reads a server's answer to the request whose transmit timestamp was `originate`. std::runtime_error when
    // the answer is short, not from a server, a kiss-o'-death or unsynchronised server, answers another
    // request, or carries no time.
    static Reply parseReply(ByteSpan answer, Timestamp originate);

    // The clock offset ((T2 - T1) + (T3 - T4)) / 2 in whole milliseconds.
    static int64_t offsetMillis(int64_t t1, int64_t t2, int64_t t3, int64_t t4) noexcept;
};

}  // namespace velmora
