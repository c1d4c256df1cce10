/*
 * Runs a two-phase state machine: header_ fills first, then body_. Both persist between feed
 * calls, so a frame may be split at any byte, and one chunk may complete several frames. Once
 * failed_ is set, nothing here clears it.
 */
#include "velmora/network/handler/network/codec/FrameDecoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/DecodingException.h"

namespace velmora {

// The limit must be at least 4, since feed subtracts the length field from it in unsigned
// arithmetic.
FrameDecoder::FrameDecoder(std::size_t maxFrameLength) : maxFrameLength_(maxFrameLength) {}

void FrameDecoder::feed(ByteSpan chunk, const std::function<void(ByteBuffer& body)>& onBody) {
    std::size_t pos = 0;
    while (!failed_ && pos < chunk.size()) {
        if (headerFill_ < kLengthFieldLength) {
            const std::size_t take = std::min(kLengthFieldLength - headerFill_, chunk.size() - pos);
            std::copy_n(chunk.data() + pos, take, header_.data() + headerFill_);
            headerFill_ += take;
            pos += take;
            // A partial header waits in header_ for the next chunk.
            if (headerFill_ < kLengthFieldLength) break;
            const uint32_t length = (uint32_t{header_[0]} << 24) | (uint32_t{header_[1]} << 16) |
                                    (uint32_t{header_[2]} << 8) | uint32_t{header_[3]};
            // With the default limit the longest body accepted is 33554428 bytes.
            if (length > maxFrameLength_ - kLengthFieldLength) {
                failed_ = true;
                throw DecodingException("Frame of " + std::to_string(uint64_t{length} + kLengthFieldLength) +
                                        " bytes exceeds the limit of " + std::to_string(maxFrameLength_) + " bytes");
            }
            bodyLength_ = length;
            body_.clear();
        }
        const std::size_t take = std::min(bodyLength_ - body_.size(), chunk.size() - pos);
        if (take > 0) {
            // Grow with the bytes that actually arrive, never past the announced length.
            const std::size_t needed = body_.size() + take;
            // Doubling keeps copying low for bodies that arrive in many chunks: with capacity
            // 1000, 1200 bytes needed and 5000 announced, 2000 are reserved.
            if (body_.capacity() < needed) body_.reserve(std::min(bodyLength_, std::max(needed, 2 * body_.capacity())));
            body_.insert(body_.end(), chunk.data() + pos, chunk.data() + pos + take);
            pos += take;
        }
        // A zero length satisfies this at once, even if the header ended the chunk, so an empty
        // body does not wait for more input.
        if (body_.size() == bodyLength_) {
            ByteBuffer body(std::move(body_));
            // The state is reset before the callback, so pendingBytes() is already 0 while onBody
            // runs.
            body_ = Bytes();
            headerFill_ = 0;
            bodyLength_ = 0;
            try {
                onBody(body);
            } catch (...) {
                failed_ = true;
                throw;
            }
        }
    }
}

}  // namespace velmora
