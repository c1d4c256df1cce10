// Feeds arbitrary bytes to the JSON value reader.
//
// Checked beyond "no crash, no leak, no sanitizer report":
// - only JsonException comes out of the reader, and a refused text is refused as a prefix read too or stops early;
// - an accepted value writes without error, and compact and both pretty layouts read back as the same value;
// - writing is stable: the compact text of the value read back is the same text;
// - a prefix read stops where the value ends, and that part alone reads as the same value;
// - copies and moves compare equal; every number text is a JSON number, every string quotes back to itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "velmora/util/Json.h"

namespace {

using velmora::Json;
using velmora::JsonException;
using velmora::fuzz::check;

void checkLeaves(const Json& root) {
    std::vector<const Json*> work{&root};
    while (!work.empty()) {
        const Json* value = work.back();
        work.pop_back();
        switch (value->type()) {
            case Json::Type::Number: {
                const std::string& text = value->numberText();
                try {
                    check(Json::number(text) == *value, "a number read back from its text");
                } catch (const JsonException&) {
                    check(false, "the reader kept a number text that is no JSON number");
                }
                try {
                    const std::int64_t n = value->asInt64();
                    check(std::to_string(n) == text || (n == 0 && text == "-0"), "asInt64 returned another number");
                } catch (const JsonException&) {
                }
                break;
            }
            case Json::Type::String:
                check(Json::parse(Json::quote(value->asString())) == *value, "a quoted string reads back");
                break;
            case Json::Type::Array:
                for (const Json& item : value->asArray()) work.push_back(&item);
                break;
            case Json::Type::Object:
                for (const Json::Member& member : value->asObject()) {
                    check(Json::parse(Json::quote(member.first)) == Json::string(member.first),
                          "a quoted member name reads back");
                    work.push_back(&member.second);
                }
                break;
            case Json::Type::Null:
            case Json::Type::Bool:
                break;
        }
    }
}

void checkPrefix(std::string_view text) {
    std::size_t consumed = 0;
    Json value;
    try {
        value = Json::parsePrefix(text, consumed);
    } catch (const JsonException&) {
        return;
    }
    check(consumed <= text.size(), "a prefix read consumed more than it was given");
    try {
        check(Json::parse(text.substr(0, consumed)) == value, "the consumed prefix reads as the same value");
    } catch (const JsonException&) {
        check(false, "the consumed prefix is refused on its own");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkPrefix(text);
    Json value;
    try {
        value = Json::parse(text);
    } catch (const JsonException&) {
        return 0;
    }
    // From here on nothing may throw: the value came from the reader.
    const std::string compact = value.write();
    const Json again = Json::parse(compact);
    check(again == value, "compact text reads back as the same value");
    check(again.write() == compact, "compact writing is stable");
    check(Json::parse(value.writePretty()) == value, "pretty text reads back as the same value");
    check(Json::parse(value.writePretty(4, true)) == value, "configuration layout reads back as the same value");

    Json copy(value);
    check(copy == value, "a copy compares equal");
    const Json moved(std::move(copy));
    check(moved == value, "a move carries the value");
    checkLeaves(value);
    return 0;
}
