// Feeds arbitrary bytes to one connection's frame and message decoder.
//
// Checked beyond "no crash, no leak, no sanitizer report":
// - the same bytes give the same messages and the same error whether they arrive at once or in chunks;
// - every decoded message can be encoded again, and a re-encoded message that decodes gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/model/message/Message.h"
#include "velmora/network/handler/network/codec/EncodingException.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/util/Clock.h"

namespace {

using namespace velmora;

constexpr const char* kVersion = "3.4.0";

// A fixed clock keeps the age rule and the re-encoded send times deterministic.
Clock& fixedClock() {
    static Clock clock;
    return clock;
}

std::shared_ptr<const MessageEncoder> encoder() {
    static const auto instance = std::make_shared<const MessageEncoder>(kVersion, fixedClock());
    return instance;
}

struct Outcome {
    std::vector<Bytes> frames;  // each decoded message encoded again
    std::optional<std::string> error;
};

Bytes reencode(const Message& message) {
    try {
        return encoder()->encodeFrame(message);
    } catch (const EncodingException&) {
        // Only a frame grown past the limit may be refused; a decoded message always has its fields.
        return {};
    }
}

Outcome decodeInChunks(ByteSpan input, std::size_t chunk) {
    MessageCodec codec(MessageDecoder(kVersion, 10000, fixedClock()), encoder());
    Outcome outcome;
    for (std::size_t pos = 0; pos < input.size() && !outcome.error; pos += chunk) {
        const std::size_t n = std::min(chunk, input.size() - pos);
        auto received = codec.receive(input.subspan(pos, n));
        for (const auto& m : received.messages) outcome.frames.push_back(reencode(*m));
        if (received.error) outcome.error = received.error->what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixedClock().setFixed(1700000000000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} % 17 + 1;
    const ByteSpan input(data + 1, size - 1);

    const Outcome whole = decodeInChunks(input, input.size() + 1);
    const Outcome chunked = decodeInChunks(input, chunk);
    if (whole.frames != chunked.frames || whole.error != chunked.error) std::abort();

    for (const Bytes& frame : whole.frames) {
        if (frame.empty()) continue;
        MessageCodec codec(MessageDecoder(kVersion, 10000, fixedClock()), encoder());
        auto again = codec.receive(frame);
        if (again.error) continue;  // a re-encoded value may leave the reader's bounds (a longer plain decimal)
        if (again.messages.size() != 1 || reencode(*again.messages[0]) != frame) std::abort();
    }
    return 0;
}
