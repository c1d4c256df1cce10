#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "velmora/ext/BufferUnderflowException.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// A growable byte buffer: writes append at the end, reads consume from a read position.
// Integers are big-endian two's complement.
//
// Besides the written bytes it tracks a capacity that grows by a fixed rule (powers of two from 64
// up to 4 MiB, then steps of 4 MiB); encodings that cover the whole zero-filled capacity (receipt
// results) depend on that rule, so it is part of the format.
class ByteBuffer {
public:
    static constexpr std::size_t kDefaultCapacity = 256;
    static constexpr std::size_t kMaxCapacity = 2147483647;
    static constexpr std::size_t kCapacityStep = 4194304;

    explicit ByteBuffer(std::size_t initialCapacity = kDefaultCapacity);
    // A buffer to read from, holding the given bytes; its capacity is their length.
    explicit ByteBuffer(Bytes content);
    static ByteBuffer wrap(ByteSpan content) { return ByteBuffer(Bytes(content.begin(), content.end())); }

    void writeInt8(int8_t v) {
        const auto b = static_cast<uint8_t>(v);
        append(&b, 1);
    }
    void writeInt32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        const uint8_t b[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
        append(b, 4);
    }
    void writeInt64(int64_t v) {
        const auto u = static_cast<uint64_t>(v);
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
        append(b, 8);
    }
    void writeBytes(ByteSpan bytes) { append(bytes.data(), bytes.size()); }
    void writeBytes(std::string_view bytes) { append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

    int8_t readInt8() {
        need(1);
        return static_cast<int8_t>(data_[readPos_++]);
    }
    int32_t readInt32() {
        need(4);
        const uint8_t* p = data_.data() + readPos_;
        readPos_ += 4;
        const uint32_t u = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
        return static_cast<int32_t>(u);
    }
    int64_t readInt64() {
        need(8);
        const uint8_t* p = data_.data() + readPos_;
        readPos_ += 8;
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
        return static_cast<int64_t>(u);
    }
    Bytes readBytes(std::size_t n) {
        need(n);
        Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(readPos_),
                  data_.begin() + static_cast<std::ptrdiff_t>(readPos_ + n));
        readPos_ += n;
        return out;
    }
    // The next n bytes without copying; valid until the buffer is written to again.
    ByteSpan readSpan(std::size_t n) {
        need(n);
        ByteSpan out(data_.data() + readPos_, n);
        readPos_ += n;
        return out;
    }

    std::size_t readerIndex() const { return readPos_; }
    std::size_t writerIndex() const { return data_.size(); }
    std::size_t readableBytes() const { return data_.size() - readPos_; }
    std::size_t capacity() const { return capacity_; }
    // The written bytes (from the start, ignoring the read position).
    ByteSpan written() const { return {data_.data(), data_.size()}; }
    // The whole capacity: the written bytes followed by zeros.
    Bytes paddedToCapacity() const;
    // Hands the written bytes over; the buffer is left empty.
    Bytes release();

private:
    void need(std::size_t n) const {
        if (n > data_.size() - readPos_) throwUnderflow(n);
    }
    [[noreturn]] void throwUnderflow(std::size_t n) const;
    void append(const uint8_t* p, std::size_t n) {
        if (data_.size() > kMaxCapacity || n > kMaxCapacity - data_.size()) throwOverflow(n);
        if (n > 0) data_.insert(data_.end(), p, p + n);
        if (data_.size() > capacity_) growTo(data_.size());
    }
    [[noreturn]] void throwOverflow(std::size_t n) const;
    void growTo(std::size_t needed);

    Bytes data_;
    std::size_t readPos_ = 0;
    std::size_t capacity_;
};

}  // namespace velmora
