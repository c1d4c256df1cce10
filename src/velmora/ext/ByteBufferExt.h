#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// The bounded field readers and the writers that every wire encoding is built from.
class ByteBufferExt {
public:
    ByteBufferExt() = delete;

    static constexpr int32_t kMaxStringLength = 1048576;
    static constexpr int32_t kMaxCollectionSize = 65536;

    // A signed 32-bit length in 0..max; otherwise DecodingException
    // "Illegal <what> length on wire: <value> (max <max>)". BufferUnderflowException with fewer than 4 bytes.
    static int32_t readBoundedLength(ByteBuffer& buf, int32_t max, std::string_view what);
    // Element count of a list or set: 0..65536.
    static int32_t readBoundedCollectionSize(ByteBuffer& buf, std::string_view what);
    // Length (at most 1 MiB, named "string") and that many bytes, decoded as UTF-8 with every maximal
    // ill-formed subsequence replaced by one U+FFFD.
    static std::string readString(ByteBuffer& buf);
    // readString, with the empty text read as absent.
    static std::optional<std::string> readNullableString(ByteBuffer& buf);

    // Byte length as a signed 32-bit integer, then the bytes. Texts are held as UTF-8.
    static void writeString(ByteBuffer& buf, std::string_view s);
    // An absent text is written as the empty one.
    static void writeNullableString(ByteBuffer& buf, const std::optional<std::string>& s);

    // The element count, then each element's write(buf) in order. Elements may be records or pointers to them.
    template <class Range>
    static void writeList(ByteBuffer& buf, const Range& list) {
        const auto size = static_cast<std::size_t>(std::size(list));
        if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
            throw std::length_error("List too long to encode: " + std::to_string(size));
        }
        buf.writeInt32(static_cast<int32_t>(size));
        for (const auto& element : list) {
            if constexpr (requires { element->write(buf); }) {
                element->write(buf);
            } else {
                element.write(buf);
            }
        }
    }

    // UTF-8 decoding of outside bytes: well-formed input is returned unchanged, every maximal ill-formed
    // subsequence becomes one U+FFFD.
    static std::string decodeUtf8(ByteSpan bytes);
};

}  // namespace velmora
