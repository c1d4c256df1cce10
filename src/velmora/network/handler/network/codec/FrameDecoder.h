#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "velmora/util/Bytes.h"

namespace velmora {

class ByteBuffer;

// Cuts a byte stream into frame bodies: a 4-byte big-endian body length, then the body. A length whose
// frame (length field included) would exceed the limit is refused as soon as the 4 bytes have arrived,
// before any of its body is kept. Transport-free: it takes chunks as they come off the socket.
class FrameDecoder {
public:
    static constexpr std::size_t kMaxFrameLength = 33554432;
    static constexpr std::size_t kLengthFieldLength = 4;

    explicit FrameDecoder(std::size_t maxFrameLength = kMaxFrameLength);

    // Calls onBody for each body completed by this chunk, in order, empty bodies included. Throws
    // DecodingException for an over-long length; the decoder is then failed and ignores further input.
    // An exception thrown by onBody also fails the decoder and passes to the caller.
    void feed(ByteSpan chunk, const std::function<void(ByteBuffer& body)>& onBody);

    bool failed() const noexcept { return failed_; }
    // Bytes of the frame in progress (length field included).
    std::size_t pendingBytes() const noexcept { return headerFill_ + body_.size(); }

private:
    std::size_t maxFrameLength_;
    std::array<uint8_t, kLengthFieldLength> header_{};
    std::size_t headerFill_ = 0;
    std::size_t bodyLength_ = 0;
    Bytes body_;
    bool failed_ = false;
};

}  // namespace velmora
