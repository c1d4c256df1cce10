/*
 * Implements construction, the capacity rule and the ways bytes leave the buffer. The capacity is
 * a number tracked apart from the storage really allocated, and append calls growTo only once the
 * written size has passed it.
 */
#include "velmora/ext/ByteBuffer.h"

#include <string>
#include <utility>

namespace velmora {

ByteBuffer::ByteBuffer(std::size_t initialCapacity) : capacity_(initialCapacity) {
    if (capacity_ > kMaxCapacity) capacity_ = kMaxCapacity;
    // A large requested capacity is only recorded; at most 4096 bytes are reserved before anything
    // is written.
    data_.reserve(capacity_ < 4096 ? capacity_ : 4096);
}

ByteBuffer::ByteBuffer(Bytes content) : data_(std::move(content)), capacity_(data_.size()) {}

void ByteBuffer::throwUnderflow(std::size_t n) const {
    throw BufferUnderflowException("Read of " + std::to_string(n) + " bytes at index " + std::to_string(readPos_) +
                                   " exceeds the " + std::to_string(data_.size()) + " bytes written");
}

void ByteBuffer::throwOverflow(std::size_t n) const {
    throw std::length_error("Write of " + std::to_string(n) + " bytes exceeds the maximum buffer capacity " +
                            std::to_string(kMaxCapacity));
}

// A need of 300 doubles from 64 up to 512. Above one step the result is the next multiple strictly
// greater than the need: 5000000 gives 8388608, and exactly 8388608 gives 12582912. Near the top
// the sum is capped at kMaxCapacity.
void ByteBuffer::growTo(std::size_t needed) {
    std::size_t next;
    if (needed == kCapacityStep) {
        next = kCapacityStep;
    } else if (needed > kCapacityStep) {
        next = needed / kCapacityStep * kCapacityStep;
        next = next > kMaxCapacity - kCapacityStep ? kMaxCapacity : next + kCapacityStep;
    } else {
        next = 64;
        while (next < needed) next <<= 1;
    }
    capacity_ = next;
}

Bytes ByteBuffer::paddedToCapacity() const {
    Bytes out;
    out.reserve(capacity_);
    out.assign(data_.begin(), data_.end());
    out.resize(capacity_ > data_.size() ? capacity_ : data_.size(), 0);
    return out;
}

// The capacity is kept, so a reused buffer still pads to the size it had grown to.
Bytes ByteBuffer::release() {
    Bytes out = std::move(data_);
    data_.clear();
    readPos_ = 0;
    return out;
}

}  // namespace velmora
