/*
 * Converts between Unix milliseconds and NTP timestamps, and writes and checks the packets that
 * carry them. The transmit timestamp links the steps: one made by fromUnixMillis goes into
 * request, and the same value must be kept and given to parseReply, which accepts only an answer
 * that echoes it. The two timestamps of the reply become milliseconds again in toUnixMillis, ready
 * for offsetMillis.
 */
#include "velmora/component/network/NtpPacket.h"

#include <stdexcept>
#include <string>

namespace velmora {

namespace {

constexpr int64_t ERA_SECONDS = int64_t{1} << 32;
constexpr uint32_t RANDOM_MASK = (uint32_t{1} << NtpPacket::RANDOM_FRACTION_BITS) - 1;

// Reads eight bytes, most significant first; the caller must already know that at + 8 bytes are
// there.
uint64_t readTimestamp(ByteSpan bytes, std::size_t at) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// Division in C++ cuts towards zero, which would leave negative milliseconds before 1970. Rounding
// down instead splits -1 ms into second -1 and 999 ms.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

NtpPacket::Timestamp NtpPacket::fromUnixMillis(int64_t unixMillis, uint32_t lowBits) noexcept {
    const int64_t seconds = floorDiv(unixMillis, 1000) + UNIX_EPOCH_SECONDS;
    const int64_t millis = unixMillis - floorDiv(unixMillis, 1000) * 1000;
    // The seconds field keeps only its low 32 bits: 2036-02-07 starts era 1 at 0 again.
    const uint64_t secondsField = static_cast<uint64_t>(seconds) & 0xFFFFFFFFULL;
    // 500 ms gives 2^31, half of the 32-bit range; millis is below 1000, so the shift cannot
    // overflow. The 20 bits replaced next weigh less than 2^-12 s, about 0.24 ms, which rounding
    // to the nearest millisecond absorbs.
    uint64_t fraction = (static_cast<uint64_t>(millis) << 32) / 1000;
    fraction = (fraction & ~uint64_t{RANDOM_MASK}) | (lowBits & RANDOM_MASK);
    return (secondsField << 32) | fraction;
}

int64_t NtpPacket::toUnixMillis(Timestamp timestamp, int64_t referenceMillis) noexcept {
    const int64_t secondsField = static_cast<int64_t>(timestamp >> 32);
    const uint64_t fraction = timestamp & 0xFFFFFFFFULL;
    // The era whose reading of the field lies within half an era of the reference.
    const int64_t reference = floorDiv(referenceMillis, 1000) + UNIX_EPOCH_SECONDS;
    // The first guess shares the reference's era, so one step either way is enough. With the
    // reference 6 s before the wrap and a field of 5, the guess lies almost a whole era behind and
    // moves forward to 2^32 + 5.
    int64_t era = floorDiv(reference, ERA_SECONDS);
    int64_t seconds = era * ERA_SECONDS + secondsField;
    if (seconds - reference > ERA_SECONDS / 2) {
        seconds -= ERA_SECONDS;
    } else if (reference - seconds > ERA_SECONDS / 2) {
        seconds += ERA_SECONDS;
    }
    // Nearest, not down: the random low bits of our own requests may sit just below the millisecond.
    const int64_t millis = static_cast<int64_t>((fraction * 1000 + (uint64_t{1} << 31)) >> 32);
    // millis can round up to 1000; being added, it simply carries into the next second.
    return (seconds - UNIX_EPOCH_SECONDS) * 1000 + millis;
}

std::array<uint8_t, NtpPacket::SIZE> NtpPacket::request(Timestamp transmit) noexcept {
    std::array<uint8_t, SIZE> packet{};
    packet[0] = (0 << 6) | (3 << 3) | 3;  // no leap warning, version 3, mode 3 (client)
    for (std::size_t i = 0; i < 8; ++i) packet[40 + i] = static_cast<uint8_t>(transmit >> (56 - 8 * i));
    return packet;
}

NtpPacket::Reply NtpPacket::parseReply(ByteSpan answer, Timestamp originate) {
    // The length comes first because everything below indexes into the 48 bytes.
    if (answer.size() < SIZE) {
        throw std::runtime_error("short NTP answer of " + std::to_string(answer.size()) + " bytes");
    }
    const int leap = answer[0] >> 6;
    const int mode = answer[0] & 0x07;
    const int stratum = answer[1];
    if (mode != 4) throw std::runtime_error("NTP answer in mode " + std::to_string(mode) + ", not from a server");
    // Matched before stratum and leap are judged, so an answer to some other request is not
    // reported as this server's refusal.
    if (readTimestamp(answer, 24) != originate) {
        throw std::runtime_error("NTP answer's originate timestamp does not match the request");
    }
    if (stratum == 0) throw std::runtime_error("NTP server sent a kiss-o'-death");
    if (leap == 3) throw std::runtime_error("NTP server is not synchronised");
    Reply reply{readTimestamp(answer, 32), readTimestamp(answer, 40)};
    if (reply.receive == 0 || reply.transmit == 0) throw std::runtime_error("NTP answer carries no time");
    return reply;
}

// Positive when the server's clock is ahead; equal delays each way cancel out. With 1000, 1060,
// 1070 and 1030 the result is (60 + 40) / 2 = 50. An odd sum is cut towards zero.
int64_t NtpPacket::offsetMillis(int64_t t1, int64_t t2, int64_t t3, int64_t t4) noexcept {
    return ((t2 - t1) + (t3 - t4)) / 2;
}

}  // namespace velmora
