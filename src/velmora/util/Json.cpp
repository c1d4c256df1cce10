/*
 * Reads JSON text into a tree of Json values and writes such trees back, with RapidJSON doing the
 * tokenizing and escaping. Parsing runs from Json::parse or parsePrefix into JsonAccess::parse,
 * where the reader feeds events to Builder and the one value left at the end is the result.
 * Writing runs the other way: write and writePretty hand a RapidJSON writer to JsonAccess::write,
 * which walks the tree. A value uses just the fields its type_ calls for, so the typed accessors
 * check type_ first. String text is checked for UTF-8 when parsed or written, not when a value is
 * built in code.
 */
#include "velmora/util/Json.h"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "velmora/util/Utf8.h"

namespace velmora {

namespace {

// RapidJSON passes lengths as 32-bit SizeType; longer texts would be cut silently.
constexpr std::size_t kMaxRapidJsonLength = std::numeric_limits<rapidjson::SizeType>::max();

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // The bounds test comes first, so digit() may be asked about a position at or past the end and
    // an empty text is refused instead of read.
    auto digit = [&](std::size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    if (i < n && text[i] == '-') {
        ++i;
    }
    if (!digit(i)) {
        return false;
    }
    // A leading zero is taken alone. For "01" the scan stops at i = 1 with n = 2, so the final
    // comparison refuses it, while "0.5" goes on to the fraction.
    if (text[i] == '0') {
        ++i;
    } else {
        while (digit(i)) {
            ++i;
        }
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digit(i)) {
            return false;
        }
        while (digit(i)) {
            ++i;
        }
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!digit(i)) {
            return false;
        }
        while (digit(i)) {
            ++i;
        }
    }
    // The grammar must cover the whole text: "12x" stops at i = 2 of 3 and is refused.
    return i == n;
}

bool isValidUtf8(std::string_view text) { return Utf8::isValid(text); }

// Codes without a case of their own fall to "syntax error". The results are string literals, so
// the pointer stays valid after the call.
const char* parseErrorReason(rapidjson::ParseErrorCode code) {
    switch (code) {
        case rapidjson::kParseErrorDocumentEmpty:
            return "empty document";
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return "trailing data after the value";
        case rapidjson::kParseErrorValueInvalid:
            return "invalid value";
        case rapidjson::kParseErrorObjectMissName:
            return "missing member name";
        case rapidjson::kParseErrorObjectMissColon:
            return "missing ':' after member name";
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            return "missing ',' or '}'";
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            return "missing ',' or ']'";
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            return "invalid \\u escape";
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return "invalid surrogate pair";
        case rapidjson::kParseErrorStringEscapeInvalid:
            return "invalid escape or control character in string";
        case rapidjson::kParseErrorStringMissQuotationMark:
            return "unterminated string";
        case rapidjson::kParseErrorStringInvalidEncoding:
            return "invalid UTF-8";
        case rapidjson::kParseErrorNumberTooBig:
            return "number too large";
        case rapidjson::kParseErrorNumberMissFraction:
            return "missing digits after the decimal point";
        case rapidjson::kParseErrorNumberMissExponent:
            return "missing exponent digits";
        default:
            return "syntax error";
    }
}

// The offset counts bytes from 0. For "[1] x" the message reads "invalid JSON at offset 4:
// trailing data after the value".
[[noreturn]] void throwAt(std::string_view reason, std::size_t offset) {
    std::string message = "invalid JSON at offset ";
    message += std::to_string(offset);
    message += ": ";
    message += reason;
    throw JsonException(message);
}

// With no default label a compiler can warn when a new Type lacks a case; the return after the
// switch covers values outside the enum.
std::string_view typeName(Json::Type type) {
    switch (type) {
        case Json::Type::Null:
            return "null";
        case Json::Type::Bool:
            return "boolean";
        case Json::Type::Number:
            return "number";
        case Json::Type::String:
            return "string";
        case Json::Type::Array:
            return "array";
        case Json::Type::Object:
            return "object";
    }
    return "value";
}

// Names the type found first, then the one wanted, as in "JSON value is string, not number".
[[noreturn]] void throwWrongType(Json::Type expected, Json::Type actual) {
    std::string message = "JSON value is ";
    message += typeName(actual);
    message += ", not ";
    message += typeName(expected);
    throw JsonException(message);
}

}  // namespace

// Builds values from the reader's events without recursion. Finished values wait on one scratch stack
// (member names on another) until their container closes, so each container gets one exact allocation.
class JsonAccess {
public:
    // A handler returning false makes the reader stop with kParseErrorTermination. A handler that
    // refuses input therefore sets failure_ first, and parse() reports that text in place of a
    // general reason.
    class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
    public:
        Builder(std::size_t maxDepth, std::size_t maxNumberLength)
            : maxDepth_(maxDepth), maxNumberLength_(maxNumberLength) {}

        bool Null() { return add(Json()); }
        bool Bool(bool value) { return add(Json::boolean(value)); }
        bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
            // Checked before the literal is copied, so a refused number costs no allocation for
            // its text.
            if (length > maxNumberLength_) {
                failure_ = "number literal longer than " + std::to_string(maxNumberLength_) + " characters";
                return false;
            }
            // push() appends a null value and it is filled in place. The reference holds only
            // until values_ grows again, so it must not be kept across events.
            Json& value = push();
            value.type_ = Json::Type::Number;
            value.text_.assign(text, length);
            return true;
        }
        bool String(const char* text, rapidjson::SizeType length, bool) {
            if (!isValidUtf8({text, length})) {
                failure_ = "invalid UTF-8 in string";
                return false;
            }
            Json& value = push();
            value.type_ = Json::Type::String;
            value.text_.assign(text, length);
            return true;
        }
        bool Key(const char* text, rapidjson::SizeType length, bool) {
            if (!isValidUtf8({text, length})) {
                failure_ = "invalid UTF-8 in member name";
                return false;
            }
            // The name waits in keys_ until its object closes; the value that follows lands in
            // values_, and close() pairs the two by position.
            keys_.emplace_back(text, length);
            return true;
        }
        bool StartObject() { return open(Json::Type::Object); }
        bool EndObject(rapidjson::SizeType) { return close(); }
        bool StartArray() { return open(Json::Type::Array); }
        bool EndArray(rapidjson::SizeType) { return close(); }
        // Numbers arrive as text only; any other number event means the flags are wrong.
        bool Default() {
            failure_ = "unexpected number event";
            return false;
        }

        const std::string& failure() const { return failure_; }
        // Call once, and only after a parse that succeeded: values_ then holds exactly the root,
        // whereas front() on an empty vector is undefined.
        Json takeRoot() { return std::move(values_.front()); }

    private:
        // Marks where an open container's children begin on the two scratch stacks. Indexes are
        // used because the vectors may reallocate while the container is open.
        struct Frame {
            Json::Type type;
            std::size_t firstValue;
            std::size_t firstKey;
        };

        Json& push() { return values_.emplace_back(); }

        bool add(Json value) {
            values_.push_back(std::move(value));
            return true;
        }

        bool open(Json::Type type) {
            // Tested before the new frame is added, so maxDepth_ containers may be open together:
            // with 2, "[[1]]" passes and the third '[' of "[[[1]]]" is refused. With 0 only a
            // scalar root passes.
            if (frames_.size() >= maxDepth_) {
                failure_ = "nesting deeper than " + std::to_string(maxDepth_);
                return false;
            }
            frames_.push_back({type, values_.size(), keys_.size()});
            return true;
        }

        // Moves the children of the innermost open container off the scratch stacks and puts the
        // finished container back as one value for its parent. In "[7,[1,2]]" the inner array has
        // firstValue 1 and finds three waiting values, so it takes 2; values_ shrinks to 1 and
        // grows to 2, which are the outer array's children.
        bool close() {
            // Copied, not referenced, because pop_back() destroys the stored frame.
            const Frame frame = frames_.back();
            frames_.pop_back();
            Json container;
            container.type_ = frame.type;
            const std::size_t count = values_.size() - frame.firstValue;
            if (frame.type == Json::Type::Array) {
                container.items_.reserve(count);
                for (std::size_t i = frame.firstValue; i < values_.size(); ++i) {
                    container.items_.push_back(std::move(values_[i]));
                }
            } else {
                container.members_.reserve(count);
                // Inner objects have already removed their own names, so from firstKey on there is
                // exactly one name for each waiting value.
                for (std::size_t i = 0; i < count; ++i) {
                    container.members_.emplace_back(std::move(keys_[frame.firstKey + i]),
                                                    std::move(values_[frame.firstValue + i]));
                }
                keys_.resize(frame.firstKey);
            }
            // Drops the moved-from slots before the container is added; in the other order the
            // resize would discard the container itself.
            values_.resize(frame.firstValue);
            return add(std::move(container));
        }

        std::size_t maxDepth_;
        std::size_t maxNumberLength_;
        std::vector<Frame> frames_;
        std::vector<Json> values_;
        std::vector<std::string> keys_;
        std::string failure_;
    };

    // The length is tested as well because callers cast it to the 32-bit SizeType right after, and
    // a longer text would wrap to a smaller number.
    static void requireValidUtf8(std::string_view text) {
        if (!isValidUtf8(text)) {
            throw JsonException("JSON string is not valid UTF-8");
        }
        if (text.size() > kMaxRapidJsonLength) {
            throw JsonException("JSON string too long");
        }
    }

    // The writers used here do not validate encoding themselves, so the check has to come before
    // the text is handed over.
    template <typename Writer>
    static void writeString(Writer& writer, const std::string& text) {
        requireValidUtf8(text);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }

    // Arrays and objects do nothing here because write() opens and closes them itself.
    template <typename Writer>
    static void writeScalar(Writer& writer, const Json& value) {
        switch (value.type_) {
            case Json::Type::Null:
                writer.Null();
                break;
            case Json::Type::Bool:
                writer.Bool(value.bool_);
                break;
            case Json::Type::Number:
                // Written verbatim, so the number text must already follow the JSON grammar. The
                // reader or isJsonNumber ensures that for parsed and raw numbers, and
                // std::to_string for integers.
                writer.RawValue(value.text_.data(), value.text_.size(), rapidjson::kNumberType);
                break;
            case Json::Type::String:
                writeString(writer, value.text_);
                break;
            case Json::Type::Array:
            case Json::Type::Object:
                break;
        }
    }

    // afterKey runs once each member name is written (the pretty writer puts the colon before the value).
    template <typename Writer, typename AfterKey>
    static void write(Writer& writer, const Json& root, AfterKey afterKey) {
        // next is the index of the child to write when this frame is on top again. The tree is
        // held by pointer and must not change during the walk.
        struct Frame {
            const Json* value;
            std::size_t next;
        };
        std::vector<Frame> stack;
        // Writes a scalar at once, but for a container writes only the opening bracket and pushes
        // a frame; the loop below writes the children and the closing bracket.
        auto enter = [&](const Json& value) {
            if (value.type_ == Json::Type::Array) {
                writer.StartArray();
                stack.push_back({&value, 0});
            } else if (value.type_ == Json::Type::Object) {
                writer.StartObject();
                stack.push_back({&value, 0});
            } else {
                writeScalar(writer, value);
            }
        };
        enter(root);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const Json& container = *frame.value;
            if (container.type_ == Json::Type::Array) {
                // Tested before a child is fetched, so an empty array gets its closing bracket on
                // its first turn.
                if (frame.next == container.items_.size()) {
                    writer.EndArray(static_cast<rapidjson::SizeType>(container.items_.size()));
                    stack.pop_back();
                    continue;
                }
                const Json& child = container.items_[frame.next++];
                enter(child);  // may reallocate the stack; frame is not used after this
            } else {
                if (frame.next == container.members_.size()) {
                    writer.EndObject(static_cast<rapidjson::SizeType>(container.members_.size()));
                    stack.pop_back();
                    continue;
                }
                // next is advanced before enter(), which may push a frame and leave the frame
                // reference dangling.
                const Json::Member& member = container.members_[frame.next++];
                requireValidUtf8(member.first);
                writer.Key(member.first.data(), static_cast<rapidjson::SizeType>(member.first.size()));
                afterKey();
                enter(member.second);
            }
        }
    }

    static Json parse(std::string_view text, std::size_t& consumed, const Json::ReadOptions& options) {
        // Refused before the reader starts. The second limit also applies when a caller raises
        // maxBytes, as string lengths reach the handler as 32-bit values.
        if (text.size() > options.maxBytes || text.size() > kMaxRapidJsonLength) {
            throw JsonException("JSON document of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                std::to_string(std::min(options.maxBytes, kMaxRapidJsonLength)) + " bytes");
        }
        // The iterative flag keeps the reader's nesting off the call stack, numbers as strings
        // brings them to RawNumber with their source text, and stopping when done leaves the
        // stream right behind the first value.
        constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag;
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        Builder builder(options.maxDepth, options.maxNumberLength);
        const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
        if (result.IsError()) {
            // Termination means that the Builder refused an event, so its own message is used;
            // other codes come from the reader and are translated.
            if (result.Code() == rapidjson::kParseErrorTermination && !builder.failure().empty()) {
                throwAt(builder.failure(), result.Offset());
            }
            throwAt(parseErrorReason(result.Code()), result.Offset());
        }
        // For "[1] x" this is 3, the offset just after ']'. When parsing throws, the caller's
        // variable is left as it was.
        consumed = stream.Tell();
        if (!options.stopAfterFirstValue) {
            // Checked here rather than by the reader, which would take a NUL byte for the end of the text.
            std::size_t at = consumed;
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
                ++at;
            }
            if (at != text.size()) {
                throwAt("trailing data after the value", at);
            }
        }
        return builder.takeRoot();
    }
};

Json::Json() = default;

// The members start out null and empty, which copyFrom relies on.
Json::Json(const Json& other) { copyFrom(other); }

// A moved-from string has an unspecified value, so the source is reset by hand and ends as a plain
// null. Being noexcept lets a growing vector of Json move its elements instead of deep-copying
// them.
Json::Json(Json&& other) noexcept
    : type_(other.type_),
      bool_(other.bool_),
      text_(std::move(other.text_)),
      items_(std::move(other.items_)),
      members_(std::move(other.members_)) {
    other.type_ = Type::Null;
    other.bool_ = false;
    other.text_.clear();
}

Json& Json::operator=(const Json& other) {
    if (this != &other) {
        // Copying first makes it possible to assign a value one of its own descendants, and leaves
        // the target unchanged if the copy throws.
        Json copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Json& Json::operator=(Json&& other) noexcept {
    if (this != &other) {
        // other may live inside this value; the old content stays alive in `old` until other is taken.
        Json old(std::move(*this));
        // Taking the old content out first keeps a nested source readable here: for v =
        // std::move(v.asArray()[0]) the element now lives in old's array. It is destroyed with old
        // when this block ends.
        type_ = other.type_;
        bool_ = other.bool_;
        text_ = std::move(other.text_);
        items_ = std::move(other.items_);
        members_ = std::move(other.members_);
        other.type_ = Type::Null;
        other.bool_ = false;
        other.text_.clear();
    }
    return *this;
}

Json::~Json() {
    // Scalars and empty containers skip the work list. Children emptied by releaseChildren also
    // take this short path, which is what stops the destructor from nesting.
    if (hasChildren()) {
        releaseChildren();
    }
}

// Flattens the tree into a work list so that destroying any value is a loop, not a recursion.
void Json::releaseChildren() noexcept {
    std::vector<Json> pending;
    auto collect = [&pending](Json& value) {
        for (Json& child : value.items_) {
            // Only children that have children themselves are moved out. The others stay and are
            // destroyed by clear() below, where their destructors have nothing to release.
            if (child.hasChildren()) {
                pending.push_back(std::move(child));
            }
        }
        for (Member& member : value.members_) {
            if (member.second.hasChildren()) {
                pending.push_back(std::move(member.second));
            }
        }
        value.items_.clear();
        value.members_.clear();
    };
    collect(*this);
    while (!pending.empty()) {
        // Moved into a local before popping, because collect() appends to pending and could
        // reallocate it under a reference to its last element.
        Json value = std::move(pending.back());
        pending.pop_back();
        collect(value);
    }
}

// Copies node by node from a work list of source and target pairs. The target must have no
// children yet, since empty source lists are skipped rather than cleared.
void Json::copyFrom(const Json& other) {
    std::vector<std::pair<const Json*, Json*>> work{{&other, this}};
    while (!work.empty()) {
        auto [source, target] = work.back();
        work.pop_back();
        target->type_ = source->type_;
        target->bool_ = source->bool_;
        target->text_ = source->text_;
        if (!source->items_.empty()) {
            // Sized once, before pointers to its elements are queued; growing the vector later
            // would leave those pointers dangling. Each pair has a fixed slot, so the order of
            // work does not affect the order of the copy.
            target->items_.resize(source->items_.size());
            for (std::size_t i = 0; i < source->items_.size(); ++i) {
                work.emplace_back(&source->items_[i], &target->items_[i]);
            }
        }
        if (!source->members_.empty()) {
            target->members_.resize(source->members_.size());
            for (std::size_t i = 0; i < source->members_.size(); ++i) {
                target->members_[i].first = source->members_[i].first;
                work.emplace_back(&source->members_[i].second, &target->members_[i].second);
            }
        }
    }
}

Json Json::null() { return Json(); }

Json Json::boolean(bool value) {
    Json json;
    json.type_ = Type::Bool;
    json.bool_ = value;
    return json;
}

Json Json::number(std::string_view rawText) {
    if (!isJsonNumber(rawText)) {
        // quote() throws on invalid UTF-8 itself, so such text is shown as "?" to keep this
        // message the one the caller sees.
        throw JsonException("not a JSON number: " + quote(isValidUtf8(rawText) ? rawText : std::string_view("?")));
    }
    Json json;
    json.type_ = Type::Number;
    json.text_.assign(rawText);
    return json;
}

Json Json::number(std::int64_t value) {
    Json json;
    json.type_ = Type::Number;
    json.text_ = std::to_string(value);
    return json;
}

// Covers the full unsigned range, though asInt64() throws for results above 9223372036854775807.
Json Json::number(std::uint64_t value) {
    Json json;
    json.type_ = Type::Number;
    json.text_ = std::to_string(value);
    return json;
}

// Accepts the bytes unchecked; invalid UTF-8 surfaces as a JsonException from write(),
// writePretty() or quote().
Json Json::string(std::string utf8) {
    Json json;
    json.type_ = Type::String;
    json.text_ = std::move(utf8);
    return json;
}

Json Json::array(Array items) {
    Json json;
    json.type_ = Type::Array;
    json.items_ = std::move(items);
    return json;
}

// Takes the members as given, with repeated names neither merged nor refused.
Json Json::object(Object members) {
    Json json;
    json.type_ = Type::Object;
    json.members_ = std::move(members);
    return json;
}

bool Json::asBool() const {
    if (type_ != Type::Bool) {
        throwWrongType(Type::Bool, type_);
    }
    return bool_;
}

const std::string& Json::numberText() const {
    if (type_ != Type::Number) {
        throwWrongType(Type::Number, type_);
    }
    return text_;
}

const std::string& Json::asString() const {
    if (type_ != Type::String) {
        throwWrongType(Type::String, type_);
    }
    return text_;
}

const Json::Array& Json::asArray() const {
    if (type_ != Type::Array) {
        throwWrongType(Type::Array, type_);
    }
    return items_;
}

// Changes through this reference alter the value itself, and it can be used to edit elements in
// place, which push() does not offer.
Json::Array& Json::asArray() {
    if (type_ != Type::Array) {
        throwWrongType(Type::Array, type_);
    }
    return items_;
}

const Json::Object& Json::asObject() const {
    if (type_ != Type::Object) {
        throwWrongType(Type::Object, type_);
    }
    return members_;
}

Json::Object& Json::asObject() {
    if (type_ != Type::Object) {
        throwWrongType(Type::Object, type_);
    }
    return members_;
}

std::int64_t Json::asInt64() const {
    const std::string& text = numberText();
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars stops at the first character that is no part of an integer, so success alone is
    // not enough: "1.5" yields 1 with ptr at the '.', and "1e3" yields 1 with ptr at the 'e'. Both
    // are refused because ptr is not end.
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Tested on its own to give a clearer message: 9223372036854775808 is an integer, but one
    // above the largest int64.
    if (ec == std::errc::result_out_of_range) {
        throw JsonException("JSON number out of the 64-bit integer range: " + text);
    }
    if (ec != std::errc() || ptr != end) {
        throw JsonException("JSON number is not an integer: " + text);
    }
    return value;
}

// Searches from the back, so for {"a":1,"a":2} it returns the 2. The pointer leads into this
// object and may dangle once members are added or the object is assigned or destroyed.
const Json* Json::find(std::string_view key) const {
    if (type_ != Type::Object) {
        return nullptr;
    }
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->first == key) {
            return &it->second;
        }
    }
    return nullptr;
}

Json& Json::set(std::string key, Json value) {
    if (type_ != Type::Object) {
        throwWrongType(Type::Object, type_);
    }
    // Walks in the same direction as find(), so the two agree on which duplicate counts: setting
    // "a" to 3 in {"a":1,"a":2} gives {"a":1,"a":3}.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->first == key) {
            it->second = std::move(value);
            return *this;
        }
    }
    members_.emplace_back(std::move(key), std::move(value));
    return *this;
}

// The argument is taken by value, so pushing a copy of this array or of one of its elements works
// even when items_ reallocates.
Json& Json::push(Json value) {
    if (type_ != Type::Array) {
        throwWrongType(Type::Array, type_);
    }
    items_.push_back(std::move(value));
    return *this;
}

// Compares pairs from a work list and stops at the first difference. Child pairs are queued only
// after the sizes match, so an index valid on one side is valid on the other.
bool Json::operator==(const Json& other) const {
    std::vector<std::pair<const Json*, const Json*>> work{{this, &other}};
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (a->type_ != b->type_) {
            return false;
        }
        switch (a->type_) {
            case Type::Null:
                break;
            case Type::Bool:
                if (a->bool_ != b->bool_) {
                    return false;
                }
                break;
            case Type::Number:
            case Type::String:
                if (a->text_ != b->text_) {
                    return false;
                }
                break;
            case Type::Array:
                if (a->items_.size() != b->items_.size()) {
                    return false;
                }
                for (std::size_t i = 0; i < a->items_.size(); ++i) {
                    work.emplace_back(&a->items_[i], &b->items_[i]);
                }
                break;
            case Type::Object:
                if (a->members_.size() != b->members_.size()) {
                    return false;
                }
                for (std::size_t i = 0; i < a->members_.size(); ++i) {
                    // Names are compared by position, so {"a":1,"b":2} and {"b":2,"a":1} differ.
                    if (a->members_[i].first != b->members_[i].first) {
                        return false;
                    }
                    work.emplace_back(&a->members_[i].second, &b->members_[i].second);
                }
                break;
        }
    }
    return true;
}

Json Json::parse(std::string_view text) { return parse(text, ReadOptions{}); }

Json Json::parsePrefix(std::string_view text, std::size_t& consumed) {
    return parsePrefix(text, consumed, ReadOptions{});
}

Json Json::parse(std::string_view text, const ReadOptions& options) {
    // Needed only as an output argument here; with default options the whole text has to be used
    // up anyway.
    std::size_t consumed = 0;
    return JsonAccess::parse(text, consumed, options);
}

Json Json::parsePrefix(std::string_view text, std::size_t& consumed, const ReadOptions& options) {
    // The options are copied so that the flag can be forced on, whatever the caller passed,
    // without changing the caller's object.
    ReadOptions prefixOptions = options;
    prefixOptions.stopAfterFirstValue = true;
    return JsonAccess::parse(text, consumed, prefixOptions);
}

std::string Json::write() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    JsonAccess::write(writer, *this, [] {});
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Json::writePretty(int indent) const { return writePretty(indent, false); }

std::string Json::writePretty(int indent, bool spaceBeforeColon) const {
    // Checked before the cast, which would turn -1 into 4294967295 spaces per level. Zero is
    // accepted and gives line breaks without indentation.
    if (indent < 0) {
        throw JsonException("negative JSON indent");
    }
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', static_cast<unsigned>(indent));
    // RapidJSON puts the colon out together with the value that follows, so a space added to the
    // buffer right after the name lands before it: "a", then the space, then ": 1". This bypasses
    // the writer, which keeps no output of its own back.
    JsonAccess::write(writer, *this, [&buffer, spaceBeforeColon] {
        if (spaceBeforeColon) {
            buffer.Put(' ');
        }
    });
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Checks the text first, since the writer would pass invalid bytes through. The text a"b comes
// back as "a\"b", outer quotes included.
std::string Json::quote(std::string_view utf8) {
    JsonAccess::requireValidUtf8(utf8);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Looks at the names of this one object only: missing members, duplicates of an allowed name and
// the contents of nested objects all pass. The first unknown name in member order is the one
// reported.
void Json::requireOnlyMembers(const Json& object, std::initializer_list<std::string_view> allowed,
                              std::string_view what) {
    if (!object.isObject()) {
        throw JsonException(std::string(what) + " is not an object");
    }
    for (const Member& member : object.members_) {
        if (std::find(allowed.begin(), allowed.end(), member.first) == allowed.end()) {
            throw JsonException("unknown member " + member.first + " in " + std::string(what));
        }
    }
}

}  // namespace velmora
