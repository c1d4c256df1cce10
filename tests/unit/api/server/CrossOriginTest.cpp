/*
 * Checks how CrossOrigin reads and answers cross-origin headers, with no socket involved. Requests
 * and a route are built by hand and passed straight to its static functions, which decide whether
 * an Accept value leaves room for JSON and answer a preflight from the route's method table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora/api/server/CrossOrigin.h"

namespace velmora {
namespace {

struct AcceptCase {
    // nullopt stands for a request without the header, which differs from an empty header value;
    // both are expected to admit JSON.
    std::optional<std::string> accept;
    bool json;
};

TEST(CrossOriginTest, AcceptRulesJsonOutOnlyWhenNoRangeAdmitsIt) {
    const std::vector<AcceptCase> cases = {
        {std::nullopt, true},
        {"", true},
        {"*/*", true},
        {"application/json", true},
        {"Application/JSON; charset=utf-8", true},
        {"text/html, application/*;q=0.5", true},
        {"text/html", false},
        {"text/html, text/plain", false},
        {"application/json;q=0", false},
        {"application/json;q=0.000, */*;q=0", false},
        {"application/xml", false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> header;
        // The view points into the table entry, which outlives the call below.
        if (c.accept) header = *c.accept;
        EXPECT_EQ(CrossOrigin::acceptsJson(header), c.json) << c.accept.value_or("(none)");
    }
}

TEST(CrossOriginTest, PreflightAllowsTheRoutesOwnMethodsOnly) {
    HttpServer::Route route;
    // The handlers may be null because the test needs just the method names; calling an empty
    // std::function would throw.
    route.methods["POST"] = nullptr;
    route.methods["GET"] = nullptr;
    HttpRequest request;
    request.method = "OPTIONS";
    request.headers = {{"Origin", "http://a.example"},
                       {"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "Content-Type, X-Custom"}};
    ASSERT_TRUE(CrossOrigin::isPreflight(request));
    const HttpResponse allowed = CrossOrigin::preflight(request, route);
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(findHeader(allowed.headers, "Access-Control-Allow-Origin"), "*");
    // GET is on the route too, but the answer names just the method that was asked for.
    EXPECT_EQ(findHeader(allowed.headers, "Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(findHeader(allowed.headers, "Access-Control-Allow-Headers"), "Content-Type, X-Custom");
    EXPECT_EQ(findHeader(allowed.headers, "Access-Control-Max-Age"), "1800");
    EXPECT_FALSE(findHeader(allowed.headers, "Access-Control-Allow-Credentials"));

    // Index 1 is the Access-Control-Request-Method entry, so the order of the list above matters.
    request.headers[1].second = "DELETE";
    const HttpResponse refused = CrossOrigin::preflight(request, route);
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(findHeader(refused.headers, "Access-Control-Allow-Origin"));

    request.headers.erase(request.headers.begin());
    EXPECT_FALSE(CrossOrigin::isPreflight(request)) << "no Origin: a plain OPTIONS request";
}

}  // namespace
}  // namespace velmora
