#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/ext/InsertionOrderedSet.h"
#include "velmora/util/BigInt.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/Decimal.h"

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
        buf.writeInt32(checkedCount(static_cast<std::size_t>(std::size(list))));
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

    // The field encodings beyond strings: booleans, coin amounts as decimal text, token amounts as integer
    // text, string lists, and message lists and sets. Readers check every bound before taking memory and
    // never size a collection from the announced count.

    // Honest nodes write coin amounts with at most 8 fraction digits and token amounts of at most 39
    // digits; these bounds stop a peer from making us build huge numbers.
    static constexpr std::size_t kMaxDecimalTextLength = 128;
    static constexpr int32_t kMaxDecimalScale = 64;
    static constexpr std::size_t kMaxIntegerDigits = 100;

    static void writeBool(ByteBuffer& buf, bool value) { buf.writeInt8(value ? 1 : 0); }
    // Any non-zero byte is true.
    static bool readBool(ByteBuffer& buf) { return buf.readInt8() != 0; }

    // Plain text, never an exponent; the scale travels as the number of fraction digits.
    static void writeDecimal(ByteBuffer& buf, const Decimal& value);
    // [+-]digits[.digits][(e|E)[+-]digits] with the scale the text implies. DecodingException for any other
    // text (the empty one included), a text above 128 characters or a scale outside -64..64.
    static Decimal readDecimal(ByteBuffer& buf);

    // Decimal digits, "-" before a negative value, no leading zeros.
    static void writeInteger(ByteBuffer& buf, const BigInt& value);
    // [+-]digits, at most 100 digits; DecodingException for anything else, the empty text included.
    static BigInt readInteger(ByteBuffer& buf);
    // An absent integer travels as the empty string.
    static void writeNullableInteger(ByteBuffer& buf, const std::optional<BigInt>& value);
    static std::optional<BigInt> readNullableInteger(ByteBuffer& buf);
    // The integer-text grammar on a text already read; DecodingException when it does not hold.
    static BigInt parseInteger(std::string_view text);

    // Count (0..65536, named "string list"), then the strings.
    static std::vector<std::string> readStringList(ByteBuffer& buf);
    static void writeStringList(ByteBuffer& buf, const std::vector<std::string>& list);

    // Count (0..65536, named "list"), then each element made empty and filled by its own read.
    template <class T>
    requires std::default_initializable<T> && requires(T t, ByteBuffer& b) { t.read(b); }
    static std::vector<T> readList(ByteBuffer& buf) {
        const int32_t count = readBoundedCollectionSize(buf, "list");
        std::vector<T> out;
        for (int32_t i = 0; i < count; ++i) {
            T element;
            element.read(buf);
            out.push_back(std::move(element));
        }
        return out;
    }

    // Count (0..65536, named "set"), then the elements, each read by `readElement(buf)`, gathered in
    // arrival order; an element equal to an earlier one is held once.
    template <class T, class Reader>
    requires requires(Reader r, ByteBuffer& b) {
        { r(b) } -> std::convertible_to<T>;
    }
    static InsertionOrderedSet<T> readSet(ByteBuffer& buf, Reader readElement) {
        const int32_t count = readBoundedCollectionSize(buf, "set");
        InsertionOrderedSet<T> out;
        for (int32_t i = 0; i < count; ++i) out.insert(readElement(buf));
        return out;
    }

    // The same for elements that are made empty and read themselves.
    template <class T>
    requires std::default_initializable<T> && requires(T t, ByteBuffer& b) { t.read(b); }
    static InsertionOrderedSet<T> readSet(ByteBuffer& buf) {
        return readSet<T>(buf, [](ByteBuffer& b) {
            T element;
            element.read(b);
            return element;
        });
    }

    // The count, then each element written by `writeElement(buf, element)` in iteration order.
    template <class Set, class Writer>
    static void writeSet(ByteBuffer& buf, const Set& set, Writer writeElement) {
        buf.writeInt32(checkedCount(set.size()));
        for (const auto& element : set) writeElement(buf, element);
    }

    // The count, then each element's own write in iteration order.
    template <class Set>
    static void writeSet(ByteBuffer& buf, const Set& set) {
        writeList(buf, set);
    }

private:
    static int32_t checkedCount(std::size_t size) {
        if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
            throw std::length_error("Collection too large to encode: " + std::to_string(size));
        }
        return static_cast<int32_t>(size);
    }
};

}  // namespace velmora
