/*
 * The common frame of the REST interface is pinned here: envelope, mapping of exceptions to
 * answers, query and page binding, media types, routing and browser routes. The first tests call
 * these pieces directly, without a router. RestRouterTest then joins them: a request is matched to
 * an endpoint, its handler returns a result or throws, and the outcome is put into the envelope.
 * Expected bodies are compared as text, so field order and number formatting count as part of the
 * contract.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/rest/BrowserRoutes.h"
#include "velmora/api/rest/QueryParams.h"
#include "velmora/api/rest/RestBody.h"
#include "velmora/api/rest/RestErrors.h"
#include "velmora/api/rest/RestPage.h"
#include "velmora/api/rest/RestResponse.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/db/StorageException.h"
#include "velmora/exception/AmountOutOfRangeException.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/UnknownSortPropertyException.h"
#include "velmora/exception/ValidationException.h"

namespace velmora::test {
namespace {

// Ends in 123 milliseconds, so a timestamp cut to whole seconds would fail the body comparisons.
constexpr int64_t NOW = 1'790'000'000'123;

Json body(const HttpResponse& response) { return Json::parse(response.body); }

TEST(RestResponseTest, WrapsEveryPathButTheExemptOnes) {
    struct Case {
        const char* path;
        bool wrapped;
    };
    // The exemptions differ in how they match. The two supply figures are exact, so a trailing
    // slash brings the envelope back. /actuator is a bare prefix, so /actuatorx is exempt too,
    // while /rpc needs the end or a slash after it, so /rpcx is wrapped. Case matters, as /RPC
    // shows.
    const Case cases[] = {
        {"/api/v1/transactions/transfers", true},
        {"/api/v1/supply", true},
        {"/api/v1/supply/total", false},
        {"/api/v1/supply/circulating", false},
        {"/api/v1/supply/total/", true},
        {"/actuator", false},
        {"/actuator/health", false},
        {"/actuatorx", false},
        {"/docs/api-docs", false},
        {"/docs/api-docs/swagger-config", false},
        {"/docs/swagger-ui.html", false},
        {"/swagger-resources/x", false},
        {"/rpc", false},
        {"/rpc/ws", false},
        {"/rpcx", true},
        {"/RPC", true},
        {"/", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(RestResponse::wraps(c.path), c.wrapped) << c.path;
}

TEST(RestResponseTest, TheEnvelopeCarriesTimeVersionAndPayloadAndKeepsTheStatus) {
    struct Case {
        int status;
        Json payload;
    };
    // A null payload must appear as null and not be left out, and an error body is wrapped just
    // like a result.
    const std::vector<Case> cases = {{200, Json::number(42)},
                                     {200, Json::null()},
                                     {201, Json::object({{"hash", Json::string("ab")}})},
                                     {404, RestErrors::exceptionResponse(404, "missing")}};
    for (const auto& c : cases) {
        const HttpResponse response = RestResponse::answer("/api/v1/x", c.status, c.payload, NOW);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body,
                  R"({"timestamp":1790000000123,"version":"1.1.0","payload":)" + c.payload.write() + "}");
        EXPECT_EQ(findHeader(response.headers, "content-type"), "application/json");
    }
    // On an exempt path the body is the payload alone, with neither timestamp nor version around
    // it.
    EXPECT_EQ(RestResponse::answer("/rpc", 200, Json::number(7), NOW).body, "7");
}

// One thrown value and the answer it must become. The body is the payload before any envelope is
// put around it.
struct MappingCase {
    const char* name;
    std::function<void()> raise;
    int status;
    std::string body;
};

TEST(RestErrorsTest, MapsEveryKindToItsStatusAndBody) {
    // An empty exception message becomes null. An unknown sort property is refused without
    // repeating its name, and arithmetic errors share the text of an amount out of range. Storage
    // failures pass their message on with 503, whereas anything unexpected gets a fixed 500 text,
    // so internal details stay out of the answer.
    const std::vector<MappingCase> cases = {
        {"invalid argument", [] { throw std::invalid_argument("bad page"); }, 400,
         R"({"status":400,"message":"bad page","type":null})"},
        {"invalid argument without message", [] { throw std::invalid_argument(""); }, 400,
         R"({"status":400,"message":null,"type":null})"},
        {"unknown sort", [] { throw UnknownSortPropertyException("height"); }, 400,
         R"({"status":400,"message":"Unknown sort property","type":null})"},
        {"amount out of range", [] { throw AmountOutOfRangeException(); }, 400,
         R"({"status":400,"message":"Amount out of range","type":null})"},
        {"arithmetic", [] { throw ArithmeticException("overflow"); }, 400,
         R"({"status":400,"message":"Amount out of range","type":null})"},
        {"validation with type", [] { throw ValidationException("Invalid nonce", ExceptionType::INVALID_NONCE); }, 400,
         R"({"status":400,"message":"Invalid nonce","type":"INVALID_NONCE"})"},
        {"validation without type", [] { throw ValidationException("Broken"); }, 400,
         R"({"status":400,"message":"Broken","type":null})"},
        {"not found", [] { throw NotFoundException("Transaction with hash ab not found"); }, 404,
         R"({"status":404,"message":"Transaction with hash ab not found","type":null})"},
        {"pool refusal", [] { throw CoreException("Transaction already handled"); }, 400,
         R"({"status":400,"message":"Transaction already handled","type":null})"},
        {"not synchronised", [] { throw SynchronizationException("Application is not synchronized!"); }, 400,
         R"({"status":400,"message":"Blockchain is synchronizing","type":null})"},
        {"two field failures and the whole-record rule",
         [] {
             // A violation with an empty field name concerns the whole record and is left out of
             // the list, so three violations give two items. When it is the only one, the answer
             // is still 400 but with an empty list.
             throw ConstraintViolationException(
                 {{"fee", "must not be null"}, {"hash", "must not be blank"}, {"", "Invalid transfer transaction"}});
         },
         400, R"([{"message":"must not be null"},{"message":"must not be blank"}])"},
        {"only the whole-record rule",
         [] {
             throw ConstraintViolationException(std::vector<ConstraintViolation>{{"", "Invalid transfer transaction"}});
         },
         400, "[]"},
        {"field failure without message",
         [] {
             // A field violation keeps its empty message as an empty string, unlike an exception
             // with an empty message, which is answered with null.
             throw ConstraintViolationException(std::vector<ConstraintViolation>{{"nonce", ""}});
         },
         400, R"([{"message":""}])"},
        {"storage failure", [] { throw StorageException("database or disk is full"); }, 503,
         R"({"status":503,"message":"Storage failure: database or disk is full","type":null})"},
        {"own refusal", [] { throw RestStatusException(415, "Content type must be application/json"); }, 415,
         R"({"status":415,"message":"Content type must be application/json","type":null})"},
        {"unexpected failure", [] { throw std::runtime_error("secret detail at 0xdeadbeef"); }, 500,
         R"({"status":500,"message":"Internal server error","type":null})"},
        {"not even an exception", [] { throw 17; }, 500,
         R"({"status":500,"message":"Internal server error","type":null})"},
    };
    for (const auto& c : cases) {
        // The mapping takes an exception pointer, which can carry anything that was thrown,
        // including the plain integer in the last case.
        std::exception_ptr failure;
        try {
            c.raise();
        } catch (...) {
            failure = std::current_exception();
        }
        const auto answer = RestErrors::map(failure, "/api/v1/x");
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body.write(), c.body) << c.name;
        // Constraint violations are answered with an array, which has no status member to compare.
        // In object bodies the status must repeat the HTTP status.
        if (answer.body.isObject()) {
            EXPECT_EQ(answer.body.find("status")->asInt64(), c.status) << c.name;
        }
    }
}

TEST(QueryParamsTest, DecodesAndKeepsRepeatedNames) {
    // One query covers the decoding rules: %20 and + both become a space, a name without an equals
    // sign has an empty value, and the broken escape %zz is kept as written.
    const auto query = QueryParams::parse("sortBy=height&sortBy=hash&address=%20%200x1+&empty=&flag&x=%zz");
    EXPECT_EQ(query.all("sortBy"), (std::vector<std::string>{"height", "hash"}));
    EXPECT_EQ(query.first("address"), "  0x1 ");
    // filter() treats a blank value as absent, be it empty or only a space and a tab, but returns
    // any other value untrimmed. first() still reports the empty string.
    EXPECT_EQ(query.filter("address"), "  0x1 ");
    EXPECT_EQ(query.first("empty"), "");
    EXPECT_EQ(query.filter("empty"), std::nullopt);
    EXPECT_EQ(query.first("flag"), "");
    EXPECT_EQ(query.first("x"), "%zz");
    EXPECT_EQ(QueryParams::parse("address=%20%09").filter("address"), std::nullopt);
    EXPECT_FALSE(query.has("missing"));
}

TEST(BooleanConverterTest, TrueOnlyForTrueOneOrYesInAnyCase) {
    struct Case {
        const char* text;
        bool value;
    };
    // The whole text must match apart from case. Nothing is trimmed, so " true" is false, and
    // unknown words give false rather than an error.
    const Case cases[] = {{"true", true},   {"TRUE", true},   {"Yes", true},    {"1", true},   {"yEs", true},
                          {"false", false}, {"no", false},    {"0", false},     {"on", false}, {"2", false},
                          {" true", false}, {"true ", false}, {"maybe", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(BooleanConverter::convert(c.text), c.value) << '"' << c.text << '"';
    // With false as the default, a missing parameter and an empty one both end up false.
    EXPECT_FALSE(BooleanConverter::param(QueryParams::parse(""), "unconfirmed", false));
    EXPECT_FALSE(BooleanConverter::param(QueryParams::parse("unconfirmed="), "unconfirmed", false));
    EXPECT_TRUE(BooleanConverter::param(QueryParams::parse("unconfirmed=Yes"), "unconfirmed", false));
}

// The answer of the page binding: the request, or the items of its refusal.
std::string bindText(const std::string& query) {
    try {
        const auto r = RestPageRequest::bind(QueryParams::parse(query));
        std::string sort;
        for (const auto& name : r.getSortBy()) sort += (sort.empty() ? "" : ",") + name;
        return std::to_string(r.getPage()) + "/" + std::to_string(r.getSize()) + "/" + sort + "/" +
               (r.getSortDirection() == SortDirection::ASC ? "ASC" : "DESC");
    } catch (...) {
        return "400 " + RestErrors::map(std::current_exception(), "/").body.write();
    }
}

TEST(RestPageRequestTest, BindsDefaultsLimitsAndSortNames) {
    // These sit on either side of the length limit for a sort name: 64 characters pass and 65 are
    // refused.
    const std::string sixtyFive(65, 'a');
    const std::string sixtyFour(64, 'a');
    struct Case {
        std::string query;
        std::string expected;
    };
    // Pages start at 0, sizes run from 1 to 100, and size wins over limit. Failures of page and
    // size are reported together. 2147483647 is the largest 32-bit value, so one more fails as a
    // conversion. Sort names are split at commas, trimmed and kept once in order of first use. A
    // malformed name breaks a rule on the whole request, which adds no item, hence the empty list.
    // An empty page falls back to the default, but an empty sortBy means no names and an empty
    // sortDirection is refused.
    const std::vector<Case> cases = {
        {"", "0/10/id,timestamp/DESC"},
        {"size=100", "0/100/id,timestamp/DESC"},
        {"size=101", R"(400 [{"message":"must be less than or equal to 100"}])"},
        {"size=0", R"(400 [{"message":"must be greater than or equal to 1"}])"},
        {"limit=25", "0/25/id,timestamp/DESC"},
        {"size=30&limit=25", "0/30/id,timestamp/DESC"},
        {"page=-1", R"(400 [{"message":"must be greater than or equal to 0"}])"},
        {"page=-1&size=0",
         R"(400 [{"message":"must be greater than or equal to 0"},{"message":"must be greater than or equal to 1"}])"},
        {"page=2147483647&size=100", "2147483647/100/id,timestamp/DESC"},
        {"page=2147483648", R"(400 [{"message":"Failed to convert value of page"}])"},
        {"page=abc", R"(400 [{"message":"Failed to convert value of page"}])"},
        {"page=1.5", R"(400 [{"message":"Failed to convert value of page"}])"},
        {"page=", "0/10/id,timestamp/DESC"},
        {"sortBy=height,%20hash", "0/10/height,hash/DESC"},
        {"sortBy=height&sortBy=hash&sortBy=height", "0/10/height,hash/DESC"},
        {"sortBy=", "0/10//DESC"},
        {"sortBy=block.height", "0/10/block.height/DESC"},
        {"sortBy=" + sixtyFour, "0/10/" + sixtyFour + "/DESC"},
        {"sortBy=1height", "400 []"},
        {"sortBy=" + sixtyFive, "400 []"},
        {"sortBy=a..b", "400 []"},
        {"sortBy=1height&size=0", R"(400 [{"message":"must be greater than or equal to 1"}])"},
        {"sortDirection=ASC", "0/10/id,timestamp/ASC"},
        {"sortDirection=asc", R"(400 [{"message":"Failed to convert value of sortDirection"}])"},
        {"sortDirection=", R"(400 [{"message":"Failed to convert value of sortDirection"}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(bindText(c.query), c.expected) << c.query;
}

TEST(AppPageResponseTest, PageArithmetic) {
    struct Case {
        int64_t total;
        int32_t size;
        int32_t pages;
    };
    // The page count is the total divided by the size, rounded up: 25 by 10 gives 3, and so does
    // 30 by 10. A count too large for 32 bits is capped at INT32_MAX instead of wrapping round.
    const Case cases[] = {{0, 10, 0}, {25, 10, 3}, {30, 10, 3}, {1, 100, 1}, {INT64_MAX, 1, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(AppPageResponse::pagesFor(c.total, c.size), c.pages) << c.total;

    // Page 2 is the third page, since pages count from 0: with 10 items each, the first two hold 1
    // to 20 and this one the remaining 5.
    Page<int> page{{21, 22, 23, 24, 25}, 25};
    const auto answer =
        AppPageResponse::of<int>(page, AppPageRequest(2, 10), [](const int& v) { return Json::number(v); });
    EXPECT_EQ(answer.toJson().write(), R"({"total":25,"list":[21,22,23,24,25],"page":2,"pageSize":10,"totalPages":3})");
}

TEST(RestBodyTest, OnlyJsonMediaTypesAreRead) {
    struct Case {
        std::optional<std::string> type;
        bool json;
    };
    // Case and parameters such as charset are ignored, and a +json suffix counts as JSON. An empty
    // or missing type does not, so a body sent without a Content-Type is not read as JSON.
    const std::vector<Case> cases = {
        {"application/json", true}, {"Application/JSON; charset=utf-8", true},    {"application/problem+json", true},
        {"text/plain", false},      {"application/x-www-form-urlencoded", false}, {"", false},
        {std::nullopt, false}};
    for (const auto& c : cases) EXPECT_EQ(RestBody::isJson(c.type), c.json) << c.type.value_or("(none)");
}

// A router with a literal path, a pattern beside it and the browser routes, answered as the server would.
class RestRouterTest : public ::testing::Test {
protected:
    RestRouter router{[] { return NOW; }};

    void SetUp() override {
        RestEndpoint literal;
        literal.method = "GET";
        literal.path = "/api/v1/things/latest";
        literal.handler = [](const RestCall&) { return RestResult::ok(Json::string("literal")); };
        router.add(literal);
        // Each further endpoint starts as a copy of an earlier one and keeps what is not
        // overwritten, such as the GET method. Changing the literal endpoint therefore also
        // affects those copied from it.
        RestEndpoint byId = literal;
        byId.path = "/api/v1/things/{id}";
        byId.handler = [](const RestCall& call) { return RestResult::ok(Json::string("id " + call.path("id"))); };
        router.add(byId);
        RestEndpoint create = byId;
        create.method = "POST";
        create.path = "/api/v1/things";
        // Parsing takes place inside the handler, so a wrong media type or malformed JSON leaves
        // it as an exception, which the router turns into 415 or 400.
        create.handler = [](const RestCall& call) { return RestResult::created(RestBody::parse(call)); };
        router.add(create);
        RestEndpoint unwritable = literal;
        unwritable.path = "/api/v1/unwritable";
        // The byte 0xFF cannot occur in UTF-8. The handler itself succeeds and the failure comes
        // only when the answer is written, which must still end in a complete 500 answer.
        unwritable.handler = [](const RestCall&) { return RestResult::ok(Json::string("\xff")); };
        router.add(unwritable);
        RestEndpoint failing = literal;
        failing.path = "/api/v1/fails";
        // The return type is spelled out because a lambda that only throws would be deduced to
        // return void and would not fit the handler.
        failing.handler = [](const RestCall&) -> RestResult { throw std::logic_error("boom"); };
        router.add(failing);
    }

    // The target may contain a query string. Passing no type leaves the Content-Type header out
    // altogether, which is different from sending an empty one.
    HttpResponse call(std::string method, std::string target, std::string body = "",
                      std::optional<std::string> type = "application/json") {
        HttpRequest request = HttpRequest::of(std::move(method), std::move(target));
        if (type) request.headers.emplace_back("Content-Type", *type);
        request.body = std::move(body);
        return router.serve(request);
    }
};

TEST_F(RestRouterTest, LiteralSegmentsWinOverVariablesAndEveryAnswerIsEnveloped) {
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::optional<std::string> type;
        int status;
        std::string payload;
    };
    // The number 1.50 has to come back with its trailing zero, so numbers are not rewritten on
    // their way through. The path variable is decoded and excludes the query, giving "a b". An
    // empty body counts as malformed JSON. A known path with the wrong method gives 405, while a
    // path that matches nothing gives 404.
    const std::vector<Case> cases = {
        {"GET", "/api/v1/things/latest", "", {}, 200, R"("literal")"},
        {"GET", "/api/v1/things/a%20b?x=1", "", {}, 200, R"("id a b")"},
        {"POST", "/api/v1/things", R"({"a":1.50})", "application/json", 201, R"({"a":1.50})"},
        {"POST", "/api/v1/things", "{", "application/json", 400,
         R"({"status":400,"message":"Malformed JSON request","type":null})"},
        {"POST", "/api/v1/things", "", "application/json", 400,
         R"({"status":400,"message":"Malformed JSON request","type":null})"},
        {"POST", "/api/v1/things", "a=1", "application/x-www-form-urlencoded", 415,
         R"({"status":415,"message":"Content type must be application/json","type":null})"},
        {"DELETE", "/api/v1/things/7", "", {}, 405, R"({"status":405,"message":"Method not allowed","type":null})"},
        {"GET",
         "/api/v1/nothing/here/at/all",
         "",
         {},
         404,
         R"({"status":404,"message":"Resource not found","type":null})"},
        {"GET", "/api/v1/fails", "", {}, 500, R"({"status":500,"message":"Internal server error","type":null})"},
        {"GET", "/api/v1/unwritable", "", {}, 500, R"({"status":500,"message":"Internal server error","type":null})"},
    };
    for (const auto& c : cases) {
        const HttpResponse response = call(c.method, c.target, c.body, c.type);
        EXPECT_EQ(response.status, c.status) << c.method << ' ' << c.target;
        EXPECT_EQ(response.body, R"({"timestamp":1790000000123,"version":"1.1.0","payload":)" + c.payload + "}")
            << c.method << ' ' << c.target;
    }
}

TEST_F(RestRouterTest, BrowserRoutesForwardOnlyTheirPathsToTheEmbeddedPage) {
    // The second file shows that being embedded does not make a file reachable by its own path.
    BrowserRoutes::addTo(
        router, {{"/index.html", "text/html", "<html>app</html>"}, {"/secret.txt", "text/plain", "not reachable"}});
    struct Case {
        std::string method;
        std::string path;
        bool forwarded;
    };
    // One or two path segments are forwarded, whatever the method on the root path, but three are
    // not. A dot in the last segment marks a file and stops the forwarding. First segments that
    // begin with api are left out, so /apiary is not forwarded either. The 15000-character
    // segments make sure that matching copes with long paths just as with short ones.
    const std::vector<Case> cases = {
        {"GET", "/", true},
        {"POST", "/", true},
        {"GET", "/wallet", true},
        {"GET", "/wallet/send", true},
        {"GET", "/wallet/send/now", false},
        {"GET", "/api", false},
        {"GET", "/apiary", false},
        {"GET", "/actuator", false},
        {"GET", "/ws", false},
        {"GET", "/rpcs/x", false},
        {"GET", "/index.html", false},
        {"GET", "/secret.txt", false},
        {"GET", "/wallet/logo.png", false},
        {"GET", "/api/v1/things/latest", false},
        {"GET", "/" + std::string(15000, 'w'), true},
        {"GET", "/wallet/" + std::string(15000, 's'), true},
        {"GET", "/wallet/" + std::string(15000, 's') + ".js", false},
    };
    for (const auto& c : cases) {
        const HttpResponse response = call(c.method, c.path, "", std::nullopt);
        // The body is compared rather than the status, because paths that are not forwarded may
        // still succeed: /api/v1/things/latest is answered by its own endpoint.
        EXPECT_EQ(response.body == "<html>app</html>", c.forwarded) << c.method << ' ' << c.path;
        if (c.forwarded) {
            EXPECT_EQ(findHeader(response.headers, "Content-Type"), "text/html");
        }
    }
}

TEST_F(RestRouterTest, WithoutAnEmbeddedPageAForwardedRouteIsNotFound) {
    // The built-in files hold no page in this test, so the routes are registered with nothing to
    // show.
    BrowserRoutes::addTo(router, BrowserRoutes::builtIn());
    for (const char* path : {"/", "/wallet", "/wallet/send"}) {
        const HttpResponse response = call("GET", path, "", std::nullopt);
        EXPECT_EQ(response.status, 404) << path;
        // The status inside the payload shows that the refusal is the usual enveloped error and
        // not a bare 404.
        EXPECT_EQ(body(response).find("payload")->find("status")->asInt64(), 404) << path;
    }
}

}  // namespace
}  // namespace velmora::test
