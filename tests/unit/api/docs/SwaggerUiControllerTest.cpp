/*
 * Starts a real HTTP server on the loopback address for each fixture test, registers the
 * controller's routes on it and checks the answers a browser would get. Requests go through a
 * fresh client to whatever port the server reports, so page, assets and refusals are judged by
 * status, headers and body. The content type mapping is checked directly, without a server.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "support/http/LoopbackClient.h"
#include "velmora/api/docs/SwaggerUiController.h"

namespace velmora {
namespace {

using test::LoopbackClient;
namespace http = boost::beast::http;

class SwaggerUiControllerTest : public ::testing::Test {
protected:
    // Routes are registered before the server starts. No port is set here, so requests read it
    // from server_->port().
    void SetUp() override {
        HttpServer::Options options;
        options.host = "127.0.0.1";
        options.workerThreads = 2;
        server_ = std::make_unique<HttpServer>(options);
        // Each route is moved into the server, so the list is not to be read again after this
        // loop.
        for (HttpServer::Route& route : SwaggerUiController::routes()) server_->addRoute(std::move(route));
        server_->start();
    }
    void TearDown() override { server_->stop(); }

    LoopbackClient::Response get(const std::string& path) {
        LoopbackClient client(server_->port());
        return client.exchange(LoopbackClient::get(path));
    }

    std::unique_ptr<HttpServer> server_;
};

TEST_F(SwaggerUiControllerTest, ThePageLoadsTheNodesDocumentWithItsSortOrders) {
    const auto page = get(SwaggerUiController::PAGE_PATH);
    ASSERT_EQ(page.result_int(), 200);
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    for (const char* setting : {R"(url: "/docs/api-docs")", R"(operationsSorter: "method")", R"(tagsSorter: "alpha")",
                                R"(validatorUrl: "none")"}) {
        EXPECT_NE(page.body().find(setting), std::string::npos) << setting;
    }
    EXPECT_EQ(page.body().find("petstore"), std::string::npos) << "no example document";
}

// Every file the page names lies under "/docs/swagger-ui/" on this server and is served; nothing comes from
// another host.
TEST_F(SwaggerUiControllerTest, EveryAssetThePageNamesIsServedFromTheNode) {
    // The regex iterators below point into this string, so it is a named copy that outlives them.
    const std::string page = get(SwaggerUiController::PAGE_PATH).body();
    // Group 1 captures the attribute value. The pattern itself contains a parenthesis followed by
    // a quote, which would end a plain raw string early, hence the "re" delimiter.
    const std::regex reference(R"re((?:src|href)="([^"]*)")re");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator(); ++it)
        named.insert((*it)[1].str());
    // The set counts a path named twice once. Asserting the count also keeps the loop from passing
    // over an empty set.
    ASSERT_EQ(named.size(), 4u) << page;
    for (const std::string& path : named) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(path.rfind(SwaggerUiController::ASSETS_PATH, 0), 0u) << path;
        const auto asset = get(path);
        EXPECT_EQ(asset.result_int(), 200) << path;
        EXPECT_EQ(asset[http::field::content_type], SwaggerUiController::contentTypeOf(path)) << path;
        EXPECT_FALSE(asset.body().empty()) << path;
    }
    // The script the page calls into, whole.
    const auto bundle = get("/docs/swagger-ui/swagger-ui-bundle.js");
    // A lower bound on the size exposes a truncated script without tying the test to an exact
    // length.
    EXPECT_GT(bundle.body().size(), 1000000u);
    EXPECT_NE(bundle.body().find("SwaggerUIBundle"), std::string::npos);
    const auto icon = get("/docs/swagger-ui/favicon-32x32.png");
    EXPECT_EQ(icon.body().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(SwaggerUiControllerTest, ServesNothingElse) {
    struct Case {
        const char* request;
        int status;
    };
    // 404 means no route has the path, 405 that the path exists for another method. The ".."
    // request would reach the page if the server collapsed dot segments. The API document is 404
    // because the fixture adds only this controller's routes.
    const Case cases[] = {
        // The package's own initializer and index page would load an example document.
        {"GET /docs/swagger-ui/swagger-initializer.js HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET /docs/swagger-ui/index.html HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET /docs/swagger-ui/swagger-ui-bundle.js.map HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET /docs/swagger-ui/ HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET /docs/swagger-ui/../swagger-ui.html HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET /docs/api-docs HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"POST /docs/swagger-ui.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
    };
    for (const Case& c : cases) {
        LoopbackClient client(server_->port());
        EXPECT_EQ(client.exchange(c.request).result_int(), c.status) << c.request;
    }
}

TEST(SwaggerUiContentTypeTest, FollowsTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Only the last extension decides, so "a.json.js" is a script; a name without one, such as
    // "LICENSE", is plain text.
    const Case cases[] = {
        {"swagger-ui.html", "text/html; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"favicon-16x16.png", "image/png"},
        {"LICENSE", "text/plain; charset=utf-8"},
        {"a.json.js", "text/javascript; charset=utf-8"},
    };
    for (const Case& c : cases) EXPECT_EQ(SwaggerUiController::contentTypeOf(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace velmora
