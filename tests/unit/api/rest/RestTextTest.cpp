/*
 * Sends percent-encoded text through the in-process router and checks how path and query decoding
 * answers it. The fixture seeds a ledger, registers the ledger routes over it, and then each test
 * works from target strings. One test walks the router's own endpoint table, so a newly registered
 * route with a path variable is covered without editing the test. The others use fixed targets:
 * malformed UTF-8 must give a 400 with an exact message, while valid but unusual text must reach
 * the lookup and come back whole in its message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/rest/RestWorld.h"
#include "support/peer/StaticPeers.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/config/ApiContext.h"
#include "velmora/property/Settings.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/state/StateManager.h"

namespace velmora::test {
namespace {

// Every REST route that reads the ledger, over the seeded chain: what a client writes into a path or a query
// is decoded and checked before any handler sees it.
class RestTextTest : public RestWorld {
protected:
    void SetUp() override {
        RestWorld::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the ledger is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        supply = std::make_unique<SupplyService>(*ledger->ctx.genesisHolder, *ledger->ctx.stateManager, settings);
        ApiContext::addLedgerRoutes(router, ledger->ctx, peers, *supply);
    }

    // The route's path with each variable replaced by `value`, and the first variable's name.
    static std::string filled(const std::string& pattern, const std::string& value, std::string& firstVariable) {
        // For example, "/a/{id:x}/b" with "%ff" becomes "/a/%ff/b" and the name "id". Without a
        // colon the whole inner text is the name. The name is set only while the string passed in
        // is empty, so callers hand in an empty one.
        std::string out;
        std::size_t at = 0;
        while (true) {
            const auto open = pattern.find('{', at);
            if (open == std::string::npos) break;
            const auto close = pattern.find('}', open);
            const std::string inner = pattern.substr(open + 1, close - open - 1);
            if (firstVariable.empty()) firstVariable = inner.substr(0, inner.find(':'));
            out += pattern.substr(at, open - at) + value;
            at = close + 1;
        }
        return out + pattern.substr(at);
    }

    // Returns the response unparsed, because parsing the JSON would turn its escapes back into
    // characters and hide how they were written.
    HttpResponse raw(const std::string& method, const std::string& target) {
        HttpRequest request = HttpRequest::of(method, target);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = "{}";
        return router.serve(request);
    }

    StaticPeers peers;
    Settings settings = Settings::load({}, {});
    // Held by pointer because it can only be built in SetUp, once the ledger's context exists.
    std::unique_ptr<SupplyService> supply;
};

TEST_P(RestTextTest, APathVariableThatIsNotUtf8IsTheClientsErrorOnEveryRoute) {
    int routes = 0;
    for (const RestEndpoint& endpoint : router.endpoints()) {
        std::string variable;
        // In order: a byte that never occurs in UTF-8, a two-byte lead followed by "(" instead of
        // a continuation byte, the encoded surrogate U+D800, and a stray continuation byte after
        // good ASCII.
        for (const char* bad : {"%ff", "%c3%28", "%ed%a0%80", "ok%80"}) {
            variable.clear();
            const std::string target = filled(endpoint.path, bad, variable);
            // An empty name means the path has no variable, so there is nothing to corrupt on this
            // route.
            if (variable.empty()) break;
            SCOPED_TRACE(endpoint.method + " " + target);
            const Answer answer = call(endpoint.method, target, "{}");
            EXPECT_EQ(answer.status, 400);
            // Since all variables are bad at once, the message must name the first. Comparing the
            // whole payload also proves that the 400 comes from the path and not from the "{}"
            // body.
            EXPECT_EQ(answer.payload.write(), R"({"status":400,"message":"Path variable ')" + variable +
                                                  R"(' is not valid UTF-8","type":null})");
        }
        if (!variable.empty()) ++routes;
    }
    // The tokens (three), blocks (six), transaction lookups and the wallet routes.
    EXPECT_GE(routes, 12);
}

TEST_P(RestTextTest, AQueryValueOrNameThatIsNotUtf8IsTheClientsError) {
    struct Case {
        const char* target;
        const char* message;
    };
    // A bad name cannot be quoted back, so its message leaves it out, and the valid page=0 before
    // it does not help. The sequence %c0%80 is an overlong form of NUL, which UTF-8 forbids.
    const Case cases[] = {
        {"/api/v1/blocks/main?sortBy=%ff", "Query parameter 'sortBy' is not valid UTF-8"},
        {"/api/v1/transactions/transfers?address=%fe%ff", "Query parameter 'address' is not valid UTF-8"},
        {"/api/v1/tokens?page=0&%ff=1", "A query parameter name is not valid UTF-8"},
        {"/api/v1/explorer/info?x=%c0%80", "Query parameter 'x' is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const Answer answer = get(c.target);
        EXPECT_EQ(answer.status, 400) << c.target;
        EXPECT_EQ(answer.payload.write(), std::string(R"({"status":400,"message":")") + c.message + R"(","type":null})")
            << c.target;
    }
}

TEST_P(RestTextTest, AMessageKeepsTheWholeTextOfTheClient) {
    // A NUL is written as \u0000, never cutting the text; other control characters are escaped the same way.
    const HttpResponse nul = raw("GET", "/api/v1/tokens/%00");
    EXPECT_EQ(nul.status, 404);
    EXPECT_NE(nul.body.find(R"("message":"Token \u0000 not found")"), std::string::npos) << nul.body;
    // The bytes e2 80 94 are U+2014, which is written as itself, while the two control characters
    // around "b" are escaped.
    const HttpResponse mixed = raw("GET", "/api/v1/tokens/a%00b%01%e2%80%94");
    EXPECT_NE(mixed.body.find("\"message\":\"Token a\\u0000b\\u0001\u2014 not found\""), std::string::npos)
        << mixed.body;
    const HttpResponse block = raw("GET", "/api/v1/blocks/main/x%00y");
    EXPECT_EQ(block.status, 404);
    EXPECT_NE(block.body.find("x\\u0000y"), std::string::npos) << block.body;
}

VELMORA_INSTANTIATE_DB_TEST(RestTextTest);

}  // namespace
}  // namespace velmora::test
