#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

class JsonException : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// One JSON value. Numbers keep their source text (so that "1.10" stays "1.10"), objects keep their member
// order and duplicate names. Copy, comparison, writing and destruction never recurse, so a deeply nested
// value cannot exhaust the stack.
class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<Json>;
    using Member = std::pair<std::string, Json>;
    using Object = std::vector<Member>;  // member order kept

    Json();  // null
    Json(const Json& other);
    Json(Json&& other) noexcept;
    Json& operator=(const Json& other);
    Json& operator=(Json&& other) noexcept;
    ~Json();

    static Json null();
    static Json boolean(bool value);
    // rawText must be a JSON number (JsonException otherwise); it is kept byte for byte.
    static Json number(std::string_view rawText);
    static Json number(std::int64_t value);
    static Json number(std::uint64_t value);
    // Lets number(5) or number(someUint32) pick the right one of the two above.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t> && !std::same_as<T, std::uint64_t>) static Json
        number(T value) {
        if constexpr (std::is_signed_v<T>) {
            return number(static_cast<std::int64_t>(value));
        } else {
            return number(static_cast<std::uint64_t>(value));
        }
    }
    static Json string(std::string utf8);
    static Json array(Array items = {});
    static Json object(Object members = {});

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isNumber() const { return type_ == Type::Number; }
    bool isString() const { return type_ == Type::String; }
    bool isArray() const { return type_ == Type::Array; }
    bool isObject() const { return type_ == Type::Object; }

    // JsonException on the wrong type.
    bool asBool() const;
    const std::string& numberText() const;
    const std::string& asString() const;
    const Array& asArray() const;
    Array& asArray();
    const Object& asObject() const;
    Object& asObject();
    // The number text as an integer: no fraction, no exponent, within int64; JsonException otherwise.
    std::int64_t asInt64() const;

    // The last member of that name (later members override earlier ones), or nullptr; nullptr when this is
    // not an object.
    const Json* find(std::string_view key) const;
    // Object only: replaces the member find() would return, in place, or appends. Returns *this.
    Json& set(std::string key, Json value);
    // Array only: appends. Returns *this.
    Json& push(Json value);

    // Structural; numbers compare by their text ("1.0" != "1"), objects by member sequence.
    bool operator==(const Json& other) const;

    struct ReadOptions {
        std::size_t maxDepth = 64;  // open arrays/objects at once
        bool stopAfterFirstValue = false;
        std::size_t maxBytes = 32u << 20;
        std::size_t maxNumberLength = SIZE_MAX;  // characters of one number literal
    };
    // JsonException with a short reason and the byte offset. Refuses invalid UTF-8, nesting deeper than
    // maxDepth, number literals longer than maxNumberLength, NaN/Infinity, and anything but whitespace after the value
    // (unless stopAfterFirstValue). (Overloads, not "= {}": GCC refuses a nested struct's default member initialisers
    // in a default argument.)
    static Json parse(std::string_view text);
    static Json parse(std::string_view text, const ReadOptions& options);
    // Reads the first value only; consumed is set to the byte offset just after it.
    static Json parsePrefix(std::string_view text, std::size_t& consumed);
    static Json parsePrefix(std::string_view text, std::size_t& consumed, const ReadOptions& options);

    // Compact; members in order; numbers raw; UTF-8 as is, control characters escaped. JsonException when a
    // string is not valid UTF-8.
    std::string write() const;
    // One member or element per line, `indent` spaces per level, "name": value (RapidJSON's pretty layout).
    std::string writePretty(int indent = 2) const;
    // The same, with spaceBeforeColon writing "name" : value (the layout of the local configuration file).
    std::string writePretty(int indent, bool spaceBeforeColon) const;
    // The JSON string literal (with quotes) write() would produce for this text.
    static std::string quote(std::string_view utf8);

    // For record readers that refuse unknown members: JsonException("unknown member <name> in <what>"), or
    // "<what> is not an object".
    static void requireOnlyMembers(const Json& object, std::initializer_list<std::string_view> allowed,
                                   std::string_view what);

private:
    friend class JsonAccess;

    bool hasChildren() const { return !items_.empty() || !members_.empty(); }
    void releaseChildren() noexcept;
    void copyFrom(const Json& other);

    Type type_ = Type::Null;
    bool bool_ = false;
    std::string text_;  // number text or string value
    Array items_;
    Object members_;
};

}  // namespace velmora
