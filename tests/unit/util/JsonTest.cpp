/*
 * Exercises the Json value type from text to value and back: parsing, access, editing, comparison
 * and writing. Most tests parse a literal, look at the value through its accessors and then
 * compare write() with the expected bytes, so reader and writer check each other. Failures of
 * every kind are expected as JsonException. Limits on depth, size and trailing text are passed to
 * the parser as options, and the defaults apply where none are given. The last tests turn to
 * ownership, randomly edited input and values nested too deeply for recursive code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "velmora/util/Json.h"

namespace velmora {
namespace {

using namespace std::string_literals;

// Gives `depth` arrays inside one another with the innermost empty: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A number is held as the text it was read from, not as a double. Going through a double would
// turn 1.10 into 1.1 and lose digits of the 23-digit integer.
TEST(Json, NumbersKeepTheirSourceText) {
    const std::string text = "[1.10,1E+8,-0,12345678901234567890123,0.5e-3,0,-1.0E-7,1e308]";
    const Json value = Json::parse(text);
    ASSERT_TRUE(value.isArray());
    EXPECT_EQ(value.asArray()[0].numberText(), "1.10");
    EXPECT_EQ(value.asArray()[1].numberText(), "1E+8");
    EXPECT_EQ(value.asArray()[2].numberText(), "-0");
    EXPECT_EQ(value.asArray()[3].numberText(), "12345678901234567890123");
    // The input has no optional whitespace, so compact output must match it byte for byte.
    EXPECT_EQ(value.write(), text);
    EXPECT_EQ(Json::parse(value.write()), value);
}

// Duplicate names are legal here and none is dropped: both "z" members count towards the size of 3
// and are written back at their own places.
TEST(Json, MembersKeepOrderAndDuplicates) {
    const std::string text = R"({"z":1,"a":{"y":null,"b":[true,false]},"z":"last"})";
    const Json value = Json::parse(text);
    EXPECT_EQ(value.write(), text);
    ASSERT_EQ(value.asObject().size(), 3u);
    EXPECT_EQ(value.asObject()[0].first, "z");
    ASSERT_NE(value.find("z"), nullptr);
    // With duplicates find() returns the last one, here "last" and not 1.
    EXPECT_EQ(value.find("z")->asString(), "last");
    EXPECT_TRUE(value.find("a")->find("y")->isNull());
    EXPECT_EQ(value.find("missing"), nullptr);
    EXPECT_EQ(value.find("a")->find("b")->find("x"), nullptr);  // not an object
}

TEST(Json, StringEscapesAndUtf8) {
    struct Case {
        std::string input;    // JSON string literal
        std::string decoded;  // bytes of the value
        std::string written;  // what the writer gives back
    };
    // The surrogate pair d83d de00 stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so it must
    // decode to the same four bytes as the raw form. The last row holds U+10FFFF, the highest code
    // point, followed by U+0080, the lowest that needs two bytes.
    const Case cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d", R"("a\"b\\c/d")"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {R"("\u0000\u0001\u000b\u001f\u007f")", "\0\x01\x0b\x1f\x7f"s, "\"\\u0000\\u0001\\u000B\\u001F\x7f\""},
        {"\"\xE2\x80\x94\"", "\xE2\x80\x94", "\"\xE2\x80\x94\""},              // U+2014 as is
        {R"("\u2014")", "\xE2\x80\x94", "\"\xE2\x80\x94\""},                   // escaped, written raw
        {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // U+1F600, 4 bytes
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\"\xF4\x8F\xBF\xBF\xC2\x80\"", "\xF4\x8F\xBF\xBF\xC2\x80", "\"\xF4\x8F\xBF\xBF\xC2\x80\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Json value = Json::parse(c.input);
        EXPECT_EQ(value.asString(), c.decoded);
        EXPECT_EQ(value.write(), c.written);
        // quote() takes decoded bytes and returns the literal with its quotation marks, so it must
        // agree with write() on a string value.
        EXPECT_EQ(Json::quote(c.decoded), c.written);
        EXPECT_EQ(Json::parse(c.written), value);
    }
    // Member names go through the same decoding and escaping.
    const Json object = Json::parse(R"({"\u2014\n":1})");
    EXPECT_EQ(object.asObject()[0].first, "\xE2\x80\x94\n");
    EXPECT_EQ(object.write(), "{\"\xE2\x80\x94\\n\":1}");
}

// The table covers bad UTF-8, broken escapes, number forms outside the JSON grammar, trailing data
// and incomplete literals. The rows with the s suffix keep their embedded NUL, which a plain
// literal converted to std::string would be cut at.
TEST(Json, RefusesMalformedText) {
    const std::string refused[] = {
        "",
        "   ",
        "\"\xFF\"",              // invalid byte
        "\"\xC0\x80\"",          // overlong NUL
        "\"\xE0\x80\xAF\"",      // overlong '/'
        "\"\xED\xA0\x80\"",      // encoded surrogate
        "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
        "\"\xE2\x80\"",          // truncated sequence
        "{\"\xFF\":1}",          // invalid member name
        "[\xFF]",
        R"("\ud800")",        // lone high surrogate
        R"("\udc00")",        // lone low surrogate
        R"("\ud800\u0041")",  // high surrogate without low
        R"("\ud800x")",
        R"("\x")",
        R"("\u12g4")",
        "\"a\x01\"",  // raw control character
        "\"abc",
        "NaN",
        "Infinity",
        "-Infinity",
        "[NaN]",
        "01",
        "[01]",
        "-01",
        "00",
        "+1",
        ".5",
        "1.",
        "1e",
        "1e+",
        "-",
        "0x10",
        "1 x",
        "{} {}",
        "[1]]",
        "1\0"s,  // a NUL byte is not the end of the text
        "[1]\0[2]"s,
        "[1,]",
        "{\"a\":1,}",
        "{a:1}",
        "{\"a\" 1}",
        "'a'",
        "tru",
        "nul",
        "// comment\n1",
        "[1 2]",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Json::parse(text), JsonException);
    }
}

// The message is part of the contract. Offsets count from zero: in "[1, x]" the x follows '[',
// '1', ',' and a space, so it sits at offset 4.
TEST(Json, ErrorNamesTheReasonAndOffset) {
    struct Case {
        std::string text;
        std::string fragment;
    };
    const Case cases[] = {
        {"[1, x]", "offset 4"},        {"[1] x", "offset 4: trailing data"},
        {"\"\\udc00\"", "UTF-8"},      {nested(65), "nesting deeper than 64"},
        {"1e400", "number too large"},  // the reader's bound: beyond the double range even as raw text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Json::parse(c.text);
            // Reached when parse() returns normally; without it, text wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const JsonException& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

// Arrays and objects draw on the same depth budget. An object around nested(63) makes 64 levels
// and passes, while one around nested(64) makes 65 and is refused.
TEST(Json, DepthBound) {
    EXPECT_NO_THROW(Json::parse(nested(64)));
    EXPECT_THROW(Json::parse(nested(65)), JsonException);
    EXPECT_NO_THROW(Json::parse(R"({"a":)" + nested(63) + "}"));
    EXPECT_THROW(Json::parse(R"({"a":)" + nested(64) + "}"), JsonException);
    // A limit of 0 forbids any container but still lets a bare scalar through, since a scalar
    // opens no level.
    EXPECT_THROW(Json::parse("[1]", {.maxDepth = 0}), JsonException);
    EXPECT_NO_THROW(Json::parse("1", {.maxDepth = 0}));
    // The refusal comes before the whole text is read: a huge prefix of brackets is no burden.
    EXPECT_THROW(Json::parse(std::string(1'000'000, '[')), JsonException);
}

// maxBytes is inclusive: four bytes pass under a limit of 4, five do not.
TEST(Json, SizeBound) {
    EXPECT_NO_THROW(Json::parse("1234", {.maxBytes = 4}));
    EXPECT_THROW(Json::parse("12345", {.maxBytes = 4}), JsonException);
}

// In this mode the text after the first complete value is not parsed, so the unclosed brace at the
// end does no harm.
TEST(Json, StopAfterFirstValue) {
    const Json value = Json::parse(R"({"a":1} trailing {)", {.stopAfterFirstValue = true});
    EXPECT_EQ(value.write(), R"({"a":1})");

    struct Case {
        std::string text;
        std::string value;
        std::size_t consumed;
    };
    // The consumed count includes leading blanks but stops right after the value: two spaces plus
    // five characters give 7, and the newline after "a" is left out. "0123" yields 0 with one byte
    // consumed, because a leading zero ends the number there.
    const Case cases[] = {
        {"  [1,2]xyz", "[1,2]", 7}, {"123abc", "123", 3}, {"{}{}", "{}", 2},        {"\"a\"\n\"b\"", "\"a\"", 3},
        {"true", "true", 4},        {"0123", "0", 1},     {"-1.5e3,", "-1.5e3", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t consumed = 0;
        EXPECT_EQ(Json::parsePrefix(c.text, consumed).write(), c.value);
        EXPECT_EQ(consumed, c.consumed);
    }
    // Prefix mode relaxes just what follows the value. Blank text, an unfinished array and excess
    // depth are still errors.
    std::size_t consumed = 0;
    EXPECT_THROW(Json::parsePrefix("   ", consumed), JsonException);
    EXPECT_THROW(Json::parsePrefix("[1,", consumed), JsonException);
    EXPECT_THROW(Json::parsePrefix(nested(65) + "x", consumed), JsonException);
}

// The conversion looks at the spelling as well as the value: "1.0", "1E2" and "1e-0" are whole
// numbers, yet a fraction or exponent makes asInt64() throw. The limits themselves convert and one
// step beyond either is refused.
TEST(Json, AsInt64Bounds) {
    struct Case {
        std::string text;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"12345678901234567890123", false, 0},
        {"1.0", false, 0},
        {"1E2", false, 0},
        {"1e-0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Json value = Json::parse(c.text);
        if (c.ok) {
            EXPECT_EQ(value.asInt64(), c.value);
        } else {
            EXPECT_THROW(value.asInt64(), JsonException);
        }
    }
    // A string of digits is not coerced into a number.
    EXPECT_THROW(Json::string("5").asInt64(), JsonException);
}

// The text overload applies the JSON number grammar and keeps the spelling; it trims nothing, so "
// 1" and "1 " are refused. The integer overloads produce plain decimal digits.
TEST(Json, NumberFactories) {
    for (const char* ok : {"0", "-0", "1.10", "1E+8", "1e-8", "-12.5E3", "12345678901234567890123"}) {
        EXPECT_EQ(Json::number(std::string_view(ok)).numberText(), ok);
    }
    for (const char* bad : {"", "-", "01", "1.", ".1", "+1", "1e", "NaN", "Infinity", " 1", "1 ", "0x1", "1_0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Json::number(std::string_view(bad)), JsonException);
    }
    EXPECT_EQ(Json::number(std::numeric_limits<std::int64_t>::min()).numberText(), "-9223372036854775808");
    // This value exceeds the signed 64-bit maximum, so passing it through int64_t on the way would
    // print a negative number.
    EXPECT_EQ(Json::number(std::numeric_limits<std::uint64_t>::max()).numberText(), "18446744073709551615");
    EXPECT_EQ(Json::number(-5).numberText(), "-5");
    EXPECT_EQ(Json::number(std::uint32_t{7}).numberText(), "7");
}

// set() and push() return the value they changed, which is what allows the chained calls.
TEST(Json, FindAndSet) {
    Json object = Json::object();
    object.set("a", Json::number(1)).set("b", Json::number(2)).set("a", Json::string("x"));
    EXPECT_EQ(object.write(), R"({"a":"x","b":2})");  // replaced in place, not moved to the end

    Json duplicates = Json::parse(R"({"k":1,"m":0,"k":2})");
    // With several "k" members set() changes the last and leaves the first at 1. Changing the
    // first instead would leave find() returning the old value.
    duplicates.set("k", Json::number(3));
    EXPECT_EQ(duplicates.write(), R"({"k":1,"m":0,"k":3})");  // the member find() sees
    EXPECT_EQ(duplicates.find("k")->numberText(), "3");

    Json array = Json::array();
    array.push(Json::null()).push(Json::boolean(true));
    EXPECT_EQ(array.write(), "[null,true]");

    // Editing a value of the wrong type throws, and a null does not turn into an object on its
    // first set(). Looking up a member is milder: find() on an array gives nullptr.
    EXPECT_THROW(array.set("a", Json()), JsonException);
    EXPECT_THROW(object.push(Json()), JsonException);
    EXPECT_THROW(Json().set("a", Json()), JsonException);
    EXPECT_EQ(array.find("a"), nullptr);
}

TEST(Json, WrongTypeAccessThrows) {
    const Json number = Json::number(1);
    EXPECT_THROW(number.asString(), JsonException);
    EXPECT_THROW(number.asBool(), JsonException);
    EXPECT_THROW(number.asArray(), JsonException);
    EXPECT_THROW(number.asObject(), JsonException);
    EXPECT_THROW(Json::string("1").numberText(), JsonException);
    EXPECT_THROW(Json().asString(), JsonException);
}

TEST(Json, EqualityIsStructural) {
    EXPECT_EQ(Json::parse(R"({"a":[1,"x",null]})"), Json::parse(R"( { "a" : [ 1 , "x" , null ] } )"));
    EXPECT_NE(Json::parse("1.0"), Json::parse("1"));
    EXPECT_NE(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})"));
    EXPECT_NE(Json::parse("[1]"), Json::parse("[1,1]"));
    EXPECT_NE(Json::parse("\"1\""), Json::parse("1"));
    EXPECT_NE(Json::boolean(true), Json::boolean(false));
    EXPECT_NE(Json::array(), Json::object());
    EXPECT_EQ(Json(), Json::null());
}

// Strings made in code bypass the reader's UTF-8 check, so bad bytes must be stopped before they
// reach the output. Building and writing share one expression here, so the test does not tell
// which of the two throws.
TEST(Json, WriterRefusesInvalidUtf8BuiltInCode) {
    EXPECT_THROW(Json::string("\xFF").write(), JsonException);
    EXPECT_THROW(Json::object({{"\xC0\x80", Json()}}).write(), JsonException);
    EXPECT_THROW(Json::quote("\xED\xA0\x80"), JsonException);
}

// Empty containers stay on one line as {} and [], and the default indent is two spaces.
TEST(Json, PrettyLayout) {
    const Json value = Json::parse(R"({"a":[1,"x"],"b":{},"c":[],"d":{"e":null}})");
    EXPECT_EQ(value.writePretty(),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"b\": {},\n"
              "  \"c\": [],\n"
              "  \"d\": {\n"
              "    \"e\": null\n"
              "  }\n"
              "}");
    EXPECT_EQ(Json::parse(value.writePretty(4)), value);
    // The second argument puts a space before the colon as well as after it.
    EXPECT_EQ(Json::parse(R"({"externalPort":9199,"walletAddress":null,"k":[1]})").writePretty(2, true),
              "{\n"
              "  \"externalPort\" : 9199,\n"
              "  \"walletAddress\" : null,\n"
              "  \"k\" : [\n"
              "    1\n"
              "  ]\n"
              "}");
    EXPECT_EQ(Json::number(std::string_view("1.50")).writePretty(), "1.50");
}

// The list names what is permitted, not what is required: "extra" is absent from the record and
// that is fine. The last argument is used in the message to say where the stray member was found.
TEST(Json, RequireOnlyMembers) {
    const Json record = Json::parse(R"({"hash":"ab","signature":"cd"})");
    EXPECT_NO_THROW(Json::requireOnlyMembers(record, {"hash", "signature", "extra"}, "mainBlock"));
    try {
        Json::requireOnlyMembers(record, {"hash"}, "mainBlock");
        ADD_FAILURE() << "accepted";
    } catch (const JsonException& e) {
        EXPECT_STREQ(e.what(), "unknown member signature in mainBlock");
    }
    EXPECT_THROW(Json::requireOnlyMembers(Json::array(), {"hash"}, "mainBlock"), JsonException);
}

// In these assignments the source lives inside the target. An assignment that freed the target's
// old content first would then read a destroyed child, so the source has to be secured before the
// old array goes.
TEST(Json, MoveFromOwnChildAndSelfAssignment) {
    Json value = Json::parse(R"([[1,[2]],3])");
    value = std::move(value.asArray()[0]);
    EXPECT_EQ(value.write(), "[1,[2]]");
    value = value.asArray()[1];
    EXPECT_EQ(value.write(), "[2]");
    // Both sides now name the same object, and its content must survive.
    const Json& self = value;
    value = self;
    EXPECT_EQ(value.write(), "[2]");
    Json moved = std::move(value);
    EXPECT_EQ(moved.write(), "[2]");
    EXPECT_TRUE(value.isNull());  // NOLINT(bugprone-use-after-move): moved-from values are null
}

// Whatever the reader accepts, the writer must give back as text that reads to the same value.
TEST(Json, MutatedInputEitherFailsCleanlyOrRoundTrips) {
    const std::string seed =
        "{\"a\":[1.10,-0,1E+8,\"x\\u2014\\n\"],\"b\":{\"c\":null,\"d\":true,\"\xE2\x80\x94\":\"\xF0\x9F\x98\x80\"}}";
    // The set leans towards JSON punctuation, number characters and UTF-8 lead and continuation
    // bytes, so that edits often land near the edge of validity.
    const char alphabet[] = "{}[]:,\"\\u0123456789eE+-.tfnul \x80\xBF\xC2\xE2\xED\xF0\xF4\xFF";
    std::uint32_t state = 12345;
    // A linear congruential generator with a fixed start makes each run use the same inputs.
    // Unsigned arithmetic wraps modulo 2^32, and the shift drops the low bits, which repeat with
    // short periods.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            // The remainder is defined because the seed is far longer than the three edits at most
            // that could shorten it. `at` is below the size, so insertion happens before an
            // existing byte.
            const std::size_t at = next() % text.size();
            // The minus one leaves out the NUL that ends the literal.
            const char c = alphabet[next() % (sizeof alphabet - 1)];
            switch (next() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                default:
                    text.erase(at, 1);
                    break;
            }
        }
        // Declared outside the try block so that just the first parse may throw. An exception from
        // writing or reading back fails the test instead of counting as a refusal.
        Json value;
        try {
            value = Json::parse(text, {.maxDepth = 8});
        } catch (const JsonException&) {
            continue;
        }
        ++accepted;
        const std::string written = value.write();
        ASSERT_EQ(Json::parse(written), value) << text;
        ASSERT_EQ(Json::parse(value.writePretty()), value) << text;
    }
    // Guards against a reader that refuses nearly everything, with which the loop would prove
    // nothing.
    EXPECT_GT(accepted, 100u);
}

// Copy, compare, write and destroy must not recurse: a value far deeper than any stack allows.
TEST(Json, DeepValuesDoNotExhaustTheStack) {
    constexpr std::size_t kDepth = 100'000;
    // The default bound of 64 has to be raised for this depth, while the values below are built
    // through the API and not parsed.
    const Json parsed = Json::parse(nested(kDepth), {.maxDepth = kDepth});
    Json built = Json::array();
    // Starts at 1 because `built` is already one array, which gives kDepth levels in total and
    // matches `parsed`.
    for (std::size_t i = 1; i < kDepth; ++i) {
        Json outer = Json::array();
        outer.push(std::move(built));
        built = std::move(outer);
    }
    EXPECT_EQ(parsed, built);
    const Json copy = built;
    EXPECT_EQ(copy.write(), nested(kDepth));

    Json objects = Json::object();
    for (std::size_t i = 0; i < kDepth; ++i) {
        Json outer = Json::object();
        outer.set("k", std::move(objects));
        objects = std::move(outer);
    }
    // Covers copying and comparing for nested objects as the lines above do for arrays.
    // Destruction is covered too, when the locals go out of scope.
    EXPECT_EQ(Json(objects), objects);
}

}  // namespace
}  // namespace velmora
