/*
 * Drives live HttpServer instances over loopback connections and checks the status, body and
 * connection reuse that a client sees. The fixture puts a JSON-RPC controller limited to 256 body
 * bytes and a small echo route on a server with one worker, while the tests outside it build their
 * own servers to check how a path finds its route. Routes are added before start(), and a handler
 * answers through its respond callback, possibly after the handler itself has returned. Many
 * requests are written as raw text, so the tests control the framing, such as chunked or oversized
 * bodies.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/rpc/RpcTestService.h"
#include "support/http/LoopbackClient.h"
#include "velmora/api/rpc/RpcController.h"
#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/server/HttpServer.h"

namespace velmora::test {
namespace {

using Client = LoopbackClient;

// `extraHeaders` is pasted between two header lines, so it must be empty or consist of whole lines
// that each end in CRLF. Content-Length counts bytes, which matters for the bodies that hold raw
// Latin-1.
std::string post(const std::string& path, const std::string& body, const std::string& extraHeaders = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Frames each string as one chunk: its size in hex, CRLF, the data, CRLF. A 32-byte chunk is
// therefore announced as "20". The strings must not be empty, because a chunk of size 0 ends the
// body.
std::string chunked(const std::string& path, const std::vector<std::string>& chunks) {
    std::string out = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A 64-bit size takes at most 16 hex digits, so with CRLF and the terminating zero 19 bytes
    // are used.
    char size[32];
    for (const auto& c : chunks) {
        std::snprintf(size, sizeof size, "%zx\r\n", c.size());
        out += size + c + "\r\n";
    }
    return out + "0\r\n\r\n";
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = ScratchDatabase::open(Dialect::SQLITE, "http-server");
        rpc_ = std::make_unique<RpcTestService>(scratch_->db());
        // Set before the controller is built, since its constructor is passed the limit as it
        // stands at that moment.
        limits_.setRpcMaxBodyBytes(256);
        dispatcher_ = std::make_unique<RpcDispatcher>(*rpc_, limits_);
        HttpServer::Options options;
        options.host = "127.0.0.1";
        options.workerThreads = 1;  // one worker: a call that held it would stall every other
        server_ = std::make_unique<HttpServer>(options);
        // The timer callback looks up server_ at each call, so the server has to exist before the
        // controller can schedule anything.
        controller_ = std::make_unique<RpcController>(
            *dispatcher_, *rpc_,
            [this](int64_t delay, std::function<void()> next) { server_->after(delay, std::move(next)); },
            limits_.getRpcMaxBodyBytes());
        server_->addRoute(controller_->route());
        HttpServer::Route echo;
        echo.path = "/echo";
        // Kept apart from the RPC limit to show that limits belong to routes: 17 bytes are refused
        // here with 413, although the RPC route would take them.
        echo.bodyLimit = 16;
        echo.producesJson = false;
        echo.methods["PUT"] = [](HttpRequest& request, HttpServer::Respond respond) {
            HttpResponse r;
            r.body = request.body;
            respond(std::move(r));
        };
        // Throws before respond is called, so the server itself has to produce an answer, expected
        // to be a 500.
        echo.methods["GET"] = [](HttpRequest&, HttpServer::Respond) { throw std::runtime_error("handler bug"); };
        server_->addRoute(std::move(echo));
        server_->start();
    }

    // Stops the server while everything its routes refer to still exists. StopsWhileACallWaits has
    // already called stop() by this point, so a second call must be harmless.
    void TearDown() override { server_->stop(); }

    // The order of these members follows their dependencies: the dispatcher is built from the
    // service and the limits, the controller from the dispatcher and the service. Destruction runs
    // in reverse, so each user goes before what it uses.
    ApiRateLimitProperties limits_;
    std::unique_ptr<ScratchDatabase> scratch_;
    std::unique_ptr<RpcTestService> rpc_;
    std::unique_ptr<RpcDispatcher> dispatcher_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<RpcController> controller_;
};

const std::string kMethods = R"({"jsonrpc":"2.0","method":"velmora_methods","id":1})";
// The 256 in the text must match the limit set in SetUp. The raw string needs its own delimiter
// because the message contains a closing parenthesis followed by a quote, which would end a plain
// one.
const std::string kTooLarge =
    R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request too large (max 256 bytes)"}})j";

TEST_F(HttpServerTest, AWaitingCallHoldsNoWorker) {
    Client waiting(server_->port());
    waiting.send(post("/rpc", R"({"jsonrpc":"2.0","method":"test_waitForRelease","id":"w"})"));
    // The only worker is free again while the first call waits, so this one runs and ends the wait.
    Client other(server_->port());
    const auto released = other.exchange(post("/rpc", R"({"jsonrpc":"2.0","method":"test_release","id":2})"));
    EXPECT_EQ(released.body(), R"({"jsonrpc":"2.0","id":2,"result":true})");
    // This answer arrives on the first connection, after a call on another one caused it; the id
    // "w" ties it to its request.
    const auto answer = waiting.read();
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(answer.body(), R"({"jsonrpc":"2.0","id":"w","result":"released"})");
}

struct WireCase {
    const char* name;
    std::string request;
    int status;
    // nullopt leaves the body unchecked, for the long method list, whereas an empty string demands
    // an empty body.
    std::optional<std::string> body;
    bool keepsConnection;
};

TEST_F(HttpServerTest, AnswersEachKindOfRequestOverTheWire) {
    const std::string longHeader = "X-Long: " + std::string(20000, 'a') + "\r\n";
    // Sizes are chosen around the limits. Nine chunks of 32 bytes make 288, over 256, and a
    // declared length of 257 is one too many. The 200 Latin-1 bytes fit as sent, but each \xE9
    // becomes two bytes in UTF-8, giving 400; that body was small enough to be read whole, so the
    // connection survives, unlike with the bodies that exceed the limit on the wire. "%72" is an
    // encoded "r", and the 404 shows that paths are matched without decoding.
    const std::vector<WireCase> cases = {
        {"a call", post("/rpc", kMethods), 200, std::nullopt, true},
        {"notifications only", post("/rpc", R"({"jsonrpc":"2.0","method":"velmora_methods"})"), 204, "", true},
        {"no body", "POST /rpc HTTP/1.1\r\nHost: x\r\n\r\n", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})", true},
        {"chunked body within the limit", chunked("/rpc", {kMethods.substr(0, 10), kMethods.substr(10)}), 200,
         std::nullopt, true},
        {"chunked body over the limit", chunked("/rpc", std::vector<std::string>(9, std::string(32, ' '))), 200,
         kTooLarge, false},
        {"declared length over the limit without the filter", post("/rpc", std::string(257, ' ')), 200, kTooLarge,
         false},
        {"Latin-1 body decoded",
         post("/rpc", "{\"jsonrpc\":\"2.0\",\"method\":\"caf\xE9\",\"id\":1}",
              "Content-Type: application/json; charset=ISO-8859-1\r\n"),
         200,
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"Method not found: caf\xC3\xA9\"}}",
         true},
        {"Latin-1 body over the limit once decoded",
         post("/rpc", std::string(200, '\xE9'), "Content-Type: text/plain;charset=iso-8859-1\r\n"), 200, kTooLarge,
         true},
        {"unknown charset", post("/rpc", kMethods, "Content-Type: application/json; charset=EBCDIC\r\n"), 415, "",
         true},
        {"Accept without JSON", post("/rpc", kMethods, "Accept: text/html\r\n"), 406, "", true},
        {"unknown path", post("/rpc/", kMethods), 404, "", true},
        {"encoded path", post("/%72pc", kMethods), 404, "", true},
        {"wrong method", "DELETE /rpc HTTP/1.1\r\nHost: x\r\n\r\n", 405, "", true},
        {"other route over its limit",
         "PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'), 413, "", false},
        {"other route within its limit",
         "PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'x'), 200,
         std::string(16, 'x'), true},
        {"failing handler", "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", 500, "", true},
        {"header too large", "GET /rpc HTTP/1.1\r\nHost: x\r\n" + longHeader + "\r\n", 431, "", false},
    };
    for (const auto& c : cases) {
        // A new connection for each case keeps one that the server closes from affecting the next
        // case.
        Client client(server_->port());
        const auto response = client.exchange(c.request);
        EXPECT_EQ(response.result_int(), c.status) << c.name;
        if (c.body) {
            EXPECT_EQ(response.body(), *c.body) << c.name;
        }
        EXPECT_EQ(response.keep_alive(), c.keepsConnection) << c.name;
        // If part of a refused request were left unread, it would be taken for the start of this
        // second request and spoil it.
        if (c.keepsConnection) {
            // The same connection serves the next request.
            EXPECT_EQ(client.exchange(post("/rpc", kMethods)).result_int(), 200) << c.name;
        }
    }
}

// Paths no added route names go to the fallback's route; a route's other methods to its own handler when it has one.
TEST(HttpServerFallbackTest, ExactRoutesWinAndTheFallbackTakesTheRest) {
    // The body names the handler, the method and the path, so one comparison shows which route
    // answered. The expected "dynamic GET /dyn/a" for "/dyn/a?x=1" also shows that request.path
    // leaves out the query.
    const auto answering = [](std::string text) {
        return [text](HttpRequest& request, HttpServer::Respond respond) {
            HttpResponse r;
            r.body = text + " " + request.method + " " + request.path;
            respond(std::move(r));
        };
    };
    HttpServer::Options options;
    options.host = "127.0.0.1";
    options.workerThreads = 1;
    HttpServer server(options);
    HttpServer::Route exact;
    exact.path = "/dyn/exact";
    exact.producesJson = false;
    // This route sets no otherMethods, so DELETE on it must give 405. It must not slip through to
    // the fallback, although that would accept the path as well.
    exact.methods["GET"] = answering("exact");
    server.addRoute(exact);
    HttpServer::Route dynamic;
    dynamic.producesJson = false;
    dynamic.methods["GET"] = answering("dynamic");
    dynamic.otherMethods = answering("other");
    // The server is given a pointer to the local `dynamic`, which is declared after `server` and
    // so destroyed before it. The explicit stop() at the end of the test comes while the route is
    // still alive. A null result means that no route exists, hence the 404 for "/elsewhere".
    server.setFallback([&dynamic](std::string_view path) -> const HttpServer::Route* {
        return path.starts_with("/dyn/") ? &dynamic : nullptr;
    });
    server.start();
    struct Case {
        std::string request;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"GET /dyn/exact HTTP/1.1\r\nHost: x\r\n\r\n", 200, "exact GET /dyn/exact"},
        {"DELETE /dyn/exact HTTP/1.1\r\nHost: x\r\n\r\n", 405, ""},
        {"GET /dyn/a?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "dynamic GET /dyn/a"},
        {"DELETE /dyn/a HTTP/1.1\r\nHost: x\r\n\r\n", 200, "other DELETE /dyn/a"},
        {"GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
    };
    for (const auto& c : cases) {
        Client client(server.port());
        const auto response = client.exchange(c.request);
        EXPECT_EQ(response.result_int(), c.status) << c.request;
        EXPECT_EQ(response.body(), c.body) << c.request;
    }
    Client client(server.port());
    // A preflight is answered from the method table of the route the fallback returns. It does not
    // reach otherMethods, whose answer would carry no allowed methods.
    const auto preflight = client.exchange(
        "OPTIONS /dyn/a HTTP/1.1\r\nHost: x\r\nOrigin: http://w.example\r\n"
        "Access-Control-Request-Method: GET\r\n\r\n");
    EXPECT_EQ(preflight.result_int(), 200);
    EXPECT_EQ(preflight[boost::beast::http::field::access_control_allow_methods], "GET");
    server.stop();
}

TEST_F(HttpServerTest, StopsWhileACallWaits) {
    Client waiting(server_->port());
    waiting.send(post("/rpc", R"({"jsonrpc":"2.0","method":"test_waitForRelease","id":"w"})"));
    Client other(server_->port());
    // A full exchange on a second connection gives the server time to take up the first call.
    // Unlike test_release, this method leaves that call waiting.
    EXPECT_EQ(other.exchange(post("/rpc", kMethods)).result_int(), 200);
    server_->stop();
    EXPECT_THROW(waiting.read(), boost::system::system_error) << "the waiting connection is closed, not answered";
}

// Exact routes win; otherwise the longest prefix route whose path begins the request's path.
TEST(HttpServerRoutingTest, ChoosesTheExactRouteElseTheLongestPrefix) {
    HttpServer::Options options;
    options.host = "127.0.0.1";
    options.workerThreads = 1;
    HttpServer server(options);
    // Each handler reports its route's own path before the request's path, so "/m/ /m/a.b" means
    // that the prefix route "/m/" served "/m/a.b".
    const auto named = [](std::string path, bool prefix) {
        HttpServer::Route route;
        route.path = path;
        route.prefix = prefix;
        route.producesJson = false;
        route.methods["GET"] = [path](HttpRequest& request, HttpServer::Respond respond) {
            HttpResponse r;
            r.body = path + " " + request.path;
            respond(std::move(r));
        };
        return route;
    };
    server.addRoute(named("/m", false));
    server.addRoute(named("/m/", true));
    server.addRoute(named("/m/deep/", true));
    server.addRoute(named("/m/deep/exact", false));
    server.addRoute(named("/plain", false));
    server.start();
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    // A prefix has to match in full, slash included: "/m/deep" does not begin with "/m/deep/" and
    // falls back to "/m/". "/m/deep/exactly" is not the exact route, so the longer of its two
    // matching prefixes wins. A query plays no part in the choice, even when it contains another
    // route's path. "/m" and "/plain" are not prefix routes, which leaves "/mx" and "/plain/x"
    // without a match.
    const Case cases[] = {
        {"/m", 200, "/m /m"},
        {"/m/", 200, "/m/ /m/"},
        {"/m/a.b", 200, "/m/ /m/a.b"},
        {"/m/deep", 200, "/m/ /m/deep"},
        {"/m/deep/x", 200, "/m/deep/ /m/deep/x"},
        {"/m/deep/exact", 200, "/m/deep/exact /m/deep/exact"},
        {"/m/deep/exactly", 200, "/m/deep/ /m/deep/exactly"},
        {"/m/a?q=/m/deep/", 200, "/m/ /m/a"},
        {"/mx", 404, ""},
        {"/plain/x", 404, ""},
        {"/plai", 404, ""},
    };
    Client client(server.port());
    for (const Case& c : cases) {
        const auto response = client.exchange(Client::get(c.path));
        EXPECT_EQ(response.result_int(), c.status) << c.path;
        EXPECT_EQ(response.body(), c.body) << c.path;
    }
    server.stop();
}

}  // namespace
}  // namespace velmora::test
