/*
 * Checks the typed readers that RPC methods use to get their parameters out of a JSON object. Each
 * reader is tried with values it accepts and values it refuses, and refusals are compared by their
 * full message, which names the parameter. A helper turns the thrown exception into an optional
 * text, so an unexpected acceptance shows up as a failed comparison.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/api/rpc/RpcProtocol.h"

namespace velmora {
namespace {

Params paramsOf(const std::string& json) { return Params(Json::parse(json)); }

// The -32602 message a reader refuses with, or nothing when it accepts.
template <class F>
std::optional<std::string> refusal(F&& read) {
    try {
        read();
        return std::nullopt;
    } catch (const RpcException& e) {
        EXPECT_EQ(e.code(), RpcErrors::INVALID_PARAMS);
        EXPECT_FALSE(e.data().has_value());
        return std::string(e.what());
    }
}

struct StringCase {
    const char* value;
    std::optional<std::string> expected;  // nothing: refused
};

// Numbers are accepted and turned into plain decimal text: 1.50 loses its trailing zero, 1e3
// becomes 1000, and a 23-digit integer keeps its digits, which a double could not hold. Booleans,
// objects and arrays are refused.
TEST(ParamsTest, StringReadersTakeTextsAndNumbers) {
    const std::vector<StringCase> cases = {
        {R"("abc")", "abc"}, {R"("")", ""},
        {"42", "42"},        {"-7", "-7"},
        {"1.50", "1.5"},     {"1e3", "1000"},
        {"true", {}},        {"{}", {}},
        {"[]", {}},          {"12345678901234567890123", "12345678901234567890123"},
    };
    for (const auto& c : cases) {
        const Params p = paramsOf(std::string(R"({"s":)") + c.value + "}");
        if (c.expected) {
            EXPECT_EQ(p.string("s"), *c.expected) << c.value;
            EXPECT_EQ(p.optString("s"), c.expected) << c.value;
        } else {
            EXPECT_EQ(refusal([&] { p.string("s"); }), "Parameter 's' must be a string") << c.value;
        }
    }
}

struct LongCase {
    const char* value;
    std::optional<int64_t> expected;
};

// The spelling counts, not just the value: 12.0 and 1e3 are refused although they equal whole
// numbers. Texts may have a sign and leading zeros but no spaces, fraction or hex prefix. Both
// forms reach exactly to the ends of the 64-bit range and are refused one step beyond.
TEST(ParamsTest, IntegerReadersTakeIntegralNumbersAndPlainIntegerTexts) {
    const std::vector<LongCase> cases = {
        {"12", 12},
        {R"("12")", 12},
        {R"("+12")", 12},
        {R"("-12")", -12},
        {R"("007")", 7},
        {"9223372036854775807", INT64_MAX},
        {R"("9223372036854775807")", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},
        {R"("9223372036854775808")", {}},
        {"-9223372036854775809", {}},
        {R"("-9223372036854775809")", {}},
        {"12.0", {}},
        {"1e3", {}},
        {R"("12.0")", {}},
        {R"(" 12")", {}},
        {R"("")", {}},
        {R"("+")", {}},
        {R"("0x10")", {}},
        {"true", {}},
        {"{}", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        const Params p = paramsOf(std::string(R"({"n":)") + c.value + "}");
        if (c.expected) {
            EXPECT_EQ(p.optLong("n"), c.expected) << c.value;
            EXPECT_EQ(p.longValue("n"), *c.expected) << c.value;
        } else {
            EXPECT_EQ(refusal([&] { p.optLong("n"); }), "Parameter 'n' must be an integer") << c.value;
        }
    }
}

// 4294967296 is 2^32, whose low 32 bits are zero, so plain truncation would give 0. Clamping keeps
// an oversized value oversized, which later range checks depend on.
TEST(ParamsTest, IntSaturatesToThe32BitRange) {
    const Params p = paramsOf(R"({"big":4294967296,"small":"-4294967296","fits":-5})");
    EXPECT_EQ(p.intValue("big", 0), INT32_MAX);
    EXPECT_EQ(p.intValue("small", 0), INT32_MIN);
    EXPECT_EQ(p.intValue("fits", 0), -5);
    EXPECT_EQ(p.intValue("absent", 20), 20);
}

TEST(ParamsTest, BoolTakesOnlyBooleans) {
    const Params p = paramsOf(R"({"t":true,"f":false,"s":"true","z":0,"one":1,"nul":null})");
    // The default is the opposite of the stored value here and on the next line, so a reader that
    // ignored the parameter would fail.
    EXPECT_TRUE(p.boolValue("t", false));
    EXPECT_FALSE(p.boolValue("f", true));
    // A null counts as absent and gives the default, while 0, 1 and "true" are refused instead of
    // being converted.
    EXPECT_TRUE(p.boolValue("nul", true));
    EXPECT_FALSE(p.boolValue("absent", false));
    for (const char* name : {"s", "z", "one"}) {
        EXPECT_EQ(refusal([&] { p.boolValue(name, false); }),
                  "Parameter '" + std::string(name) + "' must be a boolean");
    }
}

TEST(ParamsTest, ObjectAndStringListReaders) {
    const Params p =
        paramsOf(R"({"o":{"a":1},"arr":[],"e":[],"two":["a","a"],"num":["a",1],"nul":["a",null],"txt":"a"})");
    EXPECT_EQ(p.obj("o").write(), R"({"a":1})");
    EXPECT_EQ(refusal([&] { p.obj("arr"); }), "Parameter 'arr' must be an object");
    EXPECT_EQ(refusal([&] { p.obj("absent"); }), "Missing parameter 'absent'");
    EXPECT_TRUE(p.stringList("e").empty());
    // Duplicates and their order are kept; the reader does not treat the list as a set.
    EXPECT_EQ(p.stringList("two"), (std::vector<std::string>{"a", "a"}));
    // One element that is not a string, null included, refuses the whole list.
    for (const char* name : {"num", "nul", "txt", "o"}) {
        EXPECT_EQ(refusal([&] { p.stringList(name); }),
                  "Parameter '" + std::string(name) + "' must be an array of strings");
    }
    EXPECT_EQ(refusal([&] { p.stringList("absent"); }), "Missing parameter 'absent'");
}

// Optional readers give nothing or the default, and required ones report a missing parameter,
// whether the member is null or no parameters were passed at all.
TEST(ParamsTest, NullAndAbsentAreTheSameAndNoParamsGiveDefaults) {
    const Params withNull = paramsOf(R"({"x":null})");
    const Params none;
    for (const Params* p : {&withNull, &none}) {
        EXPECT_EQ(p->raw("x"), nullptr);
        EXPECT_FALSE(p->optString("x"));
        EXPECT_FALSE(p->optLong("x"));
        EXPECT_EQ(p->intValue("x", 3), 3);
        EXPECT_TRUE(p->boolValue("x", true));
        EXPECT_EQ(refusal([&] { p->string("x"); }), "Missing parameter 'x'");
        EXPECT_EQ(refusal([&] { p->longValue("x"); }), "Missing parameter 'x'");
    }
    // No parameters at all is still told apart from an object through all().
    EXPECT_FALSE(none.all().has_value());
}

}  // namespace
}  // namespace velmora
