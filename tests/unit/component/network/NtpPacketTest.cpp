/*
 * Pins the conversion between Unix milliseconds and 64-bit NTP timestamps, the bytes of a request,
 * the checks on a reply and the offset arithmetic, all without a socket. A timestamp holds seconds
 * in its upper 32 bits and the fraction in its lower 32. Since the seconds field wraps in 2036,
 * reading one back needs a reference time that picks the era.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "velmora/component/network/NtpPacket.h"

namespace velmora {
namespace {

// The last second of NTP era 0 (2036-02-07T06:28:15Z) in Unix seconds; the next one has the seconds field 0.
constexpr int64_t kEraEnd = 4294967295LL - NtpPacket::UNIX_EPOCH_SECONDS;

// The field is Unix seconds plus 2208988800, modulo 2^32. For 2040 that is 4417977600 - 4294967296
// = 123010304, which alone would read as a date early in era 0.
TEST(NtpPacketTest, TimestampsRoundTripAcrossThe2036Era) {
    const struct {
        const char* name;
        int64_t millis;
        uint64_t secondsField;
    } cases[] = {
        {"the Unix epoch", 0, 2208988800ULL},
        {"2026", 1798761600123LL, 1798761600ULL + 2208988800ULL},
        {"the last second of era 0", kEraEnd * 1000 + 999, 4294967295ULL},
        {"the first second of era 1", (kEraEnd + 1) * 1000, 0},
        {"2040 in era 1", 2208988800000LL + 7, 2208988800ULL + 2208988800ULL - 4294967296ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t stamp = NtpPacket::fromUnixMillis(c.millis);
        EXPECT_EQ(stamp >> 32, c.secondsField);
        // Read back near itself, and from a reference a few years away on either side.
        for (int64_t reference : {c.millis, c.millis - int64_t{100'000'000'000}, c.millis + int64_t{100'000'000'000}}) {
            EXPECT_EQ(NtpPacket::toUnixMillis(stamp, reference), c.millis) << reference;
        }
    }
    // Just after the wrap a small seconds field means era 1 to a clock still in era 0, and the other way round.
    EXPECT_EQ(NtpPacket::toUnixMillis(uint64_t{5} << 32, kEraEnd * 1000), (kEraEnd + 6) * 1000);
    // The field lies 5 below the largest value, so it means 15 seconds before the reference and
    // not some 136 years after it.
    EXPECT_EQ(NtpPacket::toUnixMillis(uint64_t{4294967290ULL} << 32, (kEraEnd + 10) * 1000), (kEraEnd - 5) * 1000);
}

// The low 20 bits of the fraction span 1/4096 s, about 0.24 ms, so noise there stays inside the
// millisecond. The value ends in 999 ms to show that full noise does not carry into the next
// second.
TEST(NtpPacketTest, RandomLowBitsLeaveTheMillisecond) {
    const int64_t t = 1798761600999LL;
    const uint64_t plain = NtpPacket::fromUnixMillis(t);
    const uint64_t noisy = NtpPacket::fromUnixMillis(t, 0xFFFFFFFFu);
    EXPECT_NE(plain, noisy);
    // All 32 noise bits are set, yet only the low 20 may reach the timestamp; the comparison below
    // shows the bits above them unchanged.
    EXPECT_EQ(noisy & 0xFFFFF, 0xFFFFFu);
    EXPECT_EQ(plain >> NtpPacket::RANDOM_FRACTION_BITS, noisy >> NtpPacket::RANDOM_FRACTION_BITS);
    EXPECT_EQ(NtpPacket::toUnixMillis(noisy, t), t);
}

TEST(NtpPacketTest, RequestIsAVersion3ClientPacketWithTheTransmitTime) {
    const auto packet = NtpPacket::request(0x0102030405060708ULL);
    // 0x1B is 00 011 011 in binary: leap indicator 0, version 3, mode 3 for a client.
    EXPECT_EQ(packet[0], 0x1B);
    for (std::size_t i = 1; i < 40; ++i) EXPECT_EQ(packet[i], 0) << i;
    // The transmit time goes out with its highest byte first: byte 40 is 1 and byte 47 is 8.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(packet[40 + i], i + 1) << i;
}

// Builds a reply with the originate time at byte 24, the receive time at 32 and the transmit time
// at 40; the bytes not set stay zero.
std::array<uint8_t, NtpPacket::SIZE> answer(uint8_t first, uint8_t stratum, uint64_t originate, uint64_t receive,
                                            uint64_t transmit) {
    std::array<uint8_t, NtpPacket::SIZE> p{};
    p[0] = first;
    p[1] = stratum;
    auto put = [&](std::size_t at, uint64_t v) {
        // Highest byte first: i = 0 shifts by 56 and i = 7 by 0.
        for (std::size_t i = 0; i < 8; ++i) p[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    };
    put(24, originate);
    put(32, receive);
    put(40, transmit);
    return p;
}

// The first byte selects the case: 0x1C is version 3 in server mode 4, 0x64 is leap 1 with version
// 4, 0x1B is client mode 3, and 0xDC carries leap 3, the mark of an unsynchronised server.
TEST(NtpPacketTest, RepliesAreCheckedBeforeTheirTimesAreUsed) {
    const uint64_t asked = 0xE000000012345678ULL;
    const struct {
        const char* name;
        std::array<uint8_t, NtpPacket::SIZE> bytes;
        std::size_t size;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"a server answer", answer(0x1C, 2, asked, 7, 9), 48, ""},
        {"version 4 with a leap warning", answer(0x64, 1, asked, 7, 9), 48, ""},
        {"short", answer(0x1C, 2, asked, 7, 9), 47, "short NTP answer of 47 bytes"},
        {"a client packet", answer(0x1B, 2, asked, 7, 9), 48, "NTP answer in mode 3, not from a server"},
        {"another request's answer", answer(0x1C, 2, asked + 1, 7, 9), 48,
         "NTP answer's originate timestamp does not match the request"},
        {"kiss-o'-death", answer(0x1C, 0, asked, 7, 9), 48, "NTP server sent a kiss-o'-death"},
        {"unsynchronised server", answer(0xDC, 2, asked, 7, 9), 48, "NTP server is not synchronised"},
        {"no transmit time", answer(0x1C, 2, asked, 7, 0), 48, "NTP answer carries no time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The array is full size in each case; the span's length alone makes the short one 47
            // bytes.
            const auto reply = NtpPacket::parseReply(ByteSpan(c.bytes.data(), c.size), asked);
            // Reached only when the reply was accepted, so a case that expects a refusal fails
            // here.
            EXPECT_EQ(c.refusal, "");
            EXPECT_EQ(reply.receive, 7u);
            EXPECT_EQ(reply.transmit, 9u);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.refusal);
        }
    }
}

// The offset is ((t2 - t1) + (t3 - t4)) / 2, cut towards zero: the fourth case gives -1/2, so 0,
// and the last gives -3/2, so -1. Flooring would give -1 and -2.
TEST(NtpPacketTest, OffsetIsTheMeanOfBothLegsInWholeMilliseconds) {
    const struct {
        int64_t t1, t2, t3, t4, offset;
    } cases[] = {
        {1000, 1120, 1121, 1001, 120}, {1000, 100, 101, 1001, -900}, {0, 5, 5, 0, 5}, {0, 0, 0, 1, 0}, {0, 0, 0, 3, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(NtpPacket::offsetMillis(c.t1, c.t2, c.t3, c.t4), c.offset);
}

}  // namespace
}  // namespace velmora
