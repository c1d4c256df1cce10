// Feeds arbitrary datagrams to the SNTP reply parser, as answers to a request with a chosen transmit time and
// read against a chosen local clock.
//
// Input: one flag byte (bit 0: the request's transmit time is the answer's own originate field, so that the
// fuzzer reaches the accepting paths at once), 8 bytes of that transmit time when the flag is clear, 5 bytes of
// local clock (milliseconds after 2020-09-13, some 35 years, across the 2036 wrap of the seconds), then the
// datagram.
//
// Checked beyond "no crash, no leak, no sanitizer report":
// - only std::runtime_error comes out, exactly for the datagrams the rules refuse, with the first broken rule's
//   text: shorter than 48 bytes, not server mode, another request's answer, kiss-o'-death (stratum 0),
//   unsynchronised server (leap 3), no receive or transmit time;
// - an accepted reply carries the datagram's two times, the same as its first 48 bytes alone give, and a packet
//   written back from the fields the rules read parses to the same reply;
// - both times read as Unix milliseconds within half an era of the local clock, write back to a timestamp within
//   a millisecond of the one sent and read again as the same milliseconds (unless half an era away, where either
//   era is as near), and give an offset without overflow;
// - our own request for that transmit time is never taken for an answer.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "velmora/component/network/NtpPacket.h"

namespace {

using velmora::ByteSpan;
using velmora::NtpPacket;
using velmora::fuzz::check;

constexpr int64_t kClockBase = 1600000000000LL;
constexpr int64_t kHalfEraMillis = (int64_t{1} << 31) * 1000;
// A millisecond in timestamp units, rounded up; writing back loses at most half of one plus the random bits.
constexpr int64_t kMilliUnits = (int64_t{1} << 32) / 1000 + 1;

uint64_t readBig(const uint8_t* data, std::size_t size) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | data[i];
    return value;
}

void put(uint8_t* packet, std::size_t at, uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) packet[at + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

// The text of the first rule the datagram breaks; empty when it keeps them all.
std::string expectedRefusal(ByteSpan answer, uint64_t originate) {
    if (answer.size() < NtpPacket::SIZE) return "short NTP answer of " + std::to_string(answer.size()) + " bytes";
    const int mode = answer[0] & 0x07;
    if (mode != 4) return "NTP answer in mode " + std::to_string(mode) + ", not from a server";
    if (readBig(answer.data() + 24, 8) != originate)
        return "NTP answer's originate timestamp does not match the request";
    if (answer[1] == 0) return "NTP server sent a kiss-o'-death";
    if ((answer[0] >> 6) == 3) return "NTP server is not synchronised";
    if (readBig(answer.data() + 32, 8) == 0 || readBig(answer.data() + 40, 8) == 0) return "NTP answer carries no time";
    return "";
}

NtpPacket::Reply parseOrAbort(ByteSpan answer, uint64_t originate, const char* what) {
    try {
        return NtpPacket::parseReply(answer, originate);
    } catch (const std::runtime_error&) {
        check(false, what);
    }
    return {};
}

int64_t readTime(uint64_t stamp, int64_t clock) {
    const int64_t millis = NtpPacket::toUnixMillis(stamp, clock);
    const int64_t distance = millis > clock ? millis - clock : clock - millis;
    check(distance <= kHalfEraMillis + 1000, "a time read more than half an era from the local clock");
    const uint64_t written = NtpPacket::fromUnixMillis(millis);
    const auto drift = static_cast<int64_t>(written - stamp);  // modulo 2^64: the era wrap is no drift
    check(drift >= -kMilliUnits && drift <= kMilliUnits, "a time written back more than a millisecond away");
    // Half an era away either era is as near; the millisecond rounding may tip it to the other one.
    if (distance < kHalfEraMillis - 1000) {
        check(NtpPacket::toUnixMillis(written, clock) == millis, "a time written back reads as other milliseconds");
    }
    return millis;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool ownOriginate = (data[0] & 1) != 0;
    std::size_t at = 1;
    uint64_t originate = 0;
    if (!ownOriginate) {
        if (size < at + 8) return 0;
        originate = readBig(data + at, 8);
        at += 8;
    }
    if (size < at + 5) return 0;
    const int64_t clock = kClockBase + static_cast<int64_t>(readBig(data + at, 5));
    at += 5;
    const ByteSpan answer(data + at, size - at);
    if (ownOriginate && answer.size() >= 32) originate = readBig(answer.data() + 24, 8);

    const std::string refusal = expectedRefusal(answer, originate);
    NtpPacket::Reply reply;
    try {
        reply = NtpPacket::parseReply(answer, originate);
    } catch (const std::runtime_error& e) {
        check(!refusal.empty(), "a datagram within the rules refused");
        check(refusal == e.what(), "a refusal names another rule than the first one broken");
        return 0;
    }
    check(refusal.empty(), "a datagram outside the rules accepted");
    check(reply.receive == readBig(answer.data() + 32, 8) && reply.transmit == readBig(answer.data() + 40, 8),
          "the reply's times are not the datagram's");

    const NtpPacket::Reply head = parseOrAbort(answer.first(NtpPacket::SIZE), originate, "the first 48 bytes refused");
    check(head.receive == reply.receive && head.transmit == reply.transmit, "bytes past 48 changed the reply");
    uint8_t rebuilt[NtpPacket::SIZE] = {};
    rebuilt[0] = answer[0];
    rebuilt[1] = answer[1];
    put(rebuilt, 24, originate);
    put(rebuilt, 32, reply.receive);
    put(rebuilt, 40, reply.transmit);
    const NtpPacket::Reply again =
        parseOrAbort(ByteSpan(rebuilt, sizeof rebuilt), originate, "a rebuilt reply refused");
    check(again.receive == reply.receive && again.transmit == reply.transmit, "a rebuilt reply reads other times");

    const int64_t t2 = readTime(reply.receive, clock);
    const int64_t t3 = readTime(reply.transmit, clock);
    const int64_t offset = NtpPacket::offsetMillis(clock, t2, t3, clock + 1);
    check(offset >= -kHalfEraMillis - 1000 && offset <= kHalfEraMillis + 1000, "an offset beyond half an era");

    const auto request = NtpPacket::request(originate);
    check(expectedRefusal(ByteSpan(request.data(), request.size()), originate) != "",
          "our own request keeps the rules of an answer");
    try {
        NtpPacket::parseReply(ByteSpan(request.data(), request.size()), originate);
        check(false, "our own request taken for an answer");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
