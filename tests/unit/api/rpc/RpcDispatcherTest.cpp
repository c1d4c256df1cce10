/*
 * Tests how the dispatcher turns a request body into an answer body, from the size check and
 * parsing through the envelope checks to an optional interceptor and the method table. Calls run
 * on a test service with small methods such as test_poll, whose look counter shows what really
 * ran. The blocking form is driven through handle, the asynchronous form through a manual queue of
 * waits. An empty optional as the answer means that nothing is due to the caller.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/rpc/RpcTestService.h"
#include "velmora/api/rpc/RpcDispatcher.h"

namespace velmora::test {
namespace {

// The dispatcher is built on references to rpc_ and limits_, and rpc_ on the scratch database.
// Members are destroyed in reverse order of declaration, so this order takes the dispatcher down
// first; keep it when adding members.
class RpcDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = ScratchDatabase::open(Dialect::SQLITE, "rpc-dispatcher");
        rpc_ = std::make_unique<RpcTestService>(scratch_->db());
        dispatcher_ = std::make_unique<RpcDispatcher>(*rpc_, limits_);
    }

    std::optional<std::string> handle(const std::string& body) { return dispatcher_->handle(body); }

    // Left at its defaults, which the tests pin down as 524288 bytes per body and 50 requests per
    // batch.
    ApiRateLimitProperties limits_;
    std::unique_ptr<ScratchDatabase> scratch_;
    std::unique_ptr<RpcTestService> rpc_;
    std::unique_ptr<RpcDispatcher> dispatcher_;
};

struct EnvelopeCase {
    const char* name;
    std::string body;
    std::optional<std::string> answer;  // nothing: no answer is due
};

// The plain call used as a known good element in other cases; the test service reports a tip of
// height 7.
const std::string kTip = R"({"jsonrpc":"2.0","method":"velmora_getTip","id":2})";
const std::string kTipAnswer = R"({"jsonrpc":"2.0","id":2,"result":{"height":7}})";
// The id is null because a body that does not parse gives no id to send back.
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// The order of the checks decides which error shows. Version and method come before the id type,
// so a bad method with an object id gets the method error and its id back, while an object id
// alone is refused with a null id. A request object without an id member is a notification and
// gets no answer even when it is wrong, but an id of null still counts as a call.
TEST_F(RpcDispatcherTest, AnswersEveryEnvelopeCase) {
    // 127 nested arrays still parse: the outermost is taken as a batch of one, whose element is an
    // array and not an object. 129 levels fail in the parser. For the number bound, 1. plus 998
    // zeros is 1000 characters and is read as the id 1, while one more zero is refused. In the
    // UTF-8 case the byte C3 opens a two-byte character, but 28 is not a valid second byte.
    const std::vector<EnvelopeCase> cases = {
        {"empty body", "", kParseError},
        {"white space only", " \n\t ", kParseError},
        {"open object", "{", kParseError},
        {"open array", "[1,", kParseError},
        {"text after the first value is not read", kTip + " trailing {", kTipAnswer},
        {"empty batch", "[]",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: empty batch"}})"},
        {"not an object", "5",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: not an object"}})"},
        {"wrong version keeps the id", R"({"jsonrpc":"1.0","method":"velmora_getTip","id":7})",
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\" and method a string"}})"},
        {"numeric version", R"({"jsonrpc":2.0,"method":"velmora_getTip","id":7})",
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\" and method a string"}})"},
        {"object id is refused with a null id", R"({"jsonrpc":"2.0","method":"velmora_getTip","id":{"a":1}})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: id must be a string or a number"}})"},
        {"bad method comes before the id type", R"({"jsonrpc":"2.0","method":5,"id":{"a":1}})",
         R"({"jsonrpc":"2.0","id":{"a":1},"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\" and method a string"}})"},
        {"bad version of a notification", R"({"jsonrpc":"1.0","method":"velmora_getTip"})", std::nullopt},
        {"text params", R"({"jsonrpc":"2.0","method":"velmora_getTip","id":3,"params":"x"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"params must be an object or an array"}})"},
        {"text params of a notification", R"({"jsonrpc":"2.0","method":"velmora_getTip","params":"x"})", std::nullopt},
        {"null params are none", R"({"jsonrpc":"2.0","method":"test_echo","id":3,"params":null})",
         R"({"jsonrpc":"2.0","id":3,"result":null})"},
        {"unknown method with a null id", R"({"jsonrpc":"2.0","method":"nope","id":null})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: nope"}})"},
        {"unknown method as a notification", R"({"jsonrpc":"2.0","method":"nope"})", std::nullopt},
        {"empty method name", R"({"jsonrpc":"2.0","method":"","id":1})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: "}})"},
        {"other letter case", R"({"jsonrpc":"2.0","method":"VELMORA_getTip","id":1})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: VELMORA_getTip"}})"},
        {"subscribe is not in the table", R"({"jsonrpc":"2.0","method":"velmora_subscribe","id":1})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: velmora_subscribe"}})"},
        {"string id stays a string", R"({"jsonrpc":"2.0","method":"velmora_getTip","id":"7"})",
         R"({"jsonrpc":"2.0","id":"7","result":{"height":7}})"},
        {"fraction id by its value", R"({"jsonrpc":"2.0","method":"velmora_getTip","id":1.50})",
         R"({"jsonrpc":"2.0","id":1.5,"result":{"height":7}})"},
        {"big integer id exactly", R"({"jsonrpc":"2.0","method":"velmora_getTip","id":123456789012345678901234567890})",
         R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{"height":7}})"},
        {"null result is written", R"({"jsonrpc":"2.0","method":"test_nothing","id":1})",
         R"({"jsonrpc":"2.0","id":1,"result":null})"},
        {"error without data has no data member",
         R"({"jsonrpc":"2.0","method":"test_fail","id":1,"params":{"kind":"core"}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"Pool is full"}})"},
        {"batch of notifications only",
         R"([{"jsonrpc":"2.0","method":"velmora_getTip"},{"jsonrpc":"2.0","method":"nope"}])", std::nullopt},
        {"batch with one call among notifications", R"([{"jsonrpc":"2.0","method":"velmora_getTip"},)" + kTip + "]",
         "[" + kTipAnswer + "]"},
        {"non-object element and a notification", R"([1,{"jsonrpc":"2.0","method":"velmora_getTip"}])",
         R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: not an object"}}])"},
        {"errors stay per element, in order", R"([{"jsonrpc":"2.0","method":"nope","id":1},)" + kTip + "]",
         R"([{"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: nope"}},)" + kTipAnswer + "]"},
        {"nesting at the bound", std::string(127, '[') + std::string(127, ']'),
         R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: not an object"}}])"},
        {"nesting beyond the bound", std::string(129, '[') + std::string(129, ']'), kParseError},
        {"ten thousand open arrays", std::string(10000, '['), kParseError},
        {"number literal of 1000 characters",
         R"({"jsonrpc":"2.0","method":"velmora_getTip","id":1.)" + std::string(998, '0') + "}",
         R"({"jsonrpc":"2.0","id":1,"result":{"height":7}})"},
        {"number literal of 1001 characters",
         R"({"jsonrpc":"2.0","method":"velmora_getTip","id":1.)" + std::string(999, '0') + "}", kParseError},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xC3\x28\",\"id\":1}", kParseError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handle(c.body), c.answer) << c.name;
    }
}

TEST_F(RpcDispatcherTest, BoundsTheBodyInUtf8BytesBeforeParsing) {
    // The raw string needs a delimiter of its own, because the message ends in a bracket followed
    // by a quote, which would close a plain one.
    const std::string tooLarge =
        R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request too large (max 524288 bytes)"}})j";
    // A request padded with white space to exactly the limit is run; one byte more is refused unread.
    std::string exact = kTip;
    exact.append(524288 - exact.size(), ' ');
    EXPECT_EQ(handle(exact), kTipAnswer);
    EXPECT_EQ(handle(exact + " "), tooLarge);
    // These braces would be a parse error if they were read; getting the size error shows that the
    // size is checked first.
    EXPECT_EQ(handle(std::string(524289, '{')), tooLarge);

    // Two-byte characters count twice.
    std::string twoByte;
    // 262144 characters of two bytes make exactly 524288 bytes. The text is not JSON, so the next
    // check can just rule out the size error; one more character makes 524290 bytes.
    for (int i = 0; i < 262144; ++i) twoByte += "\xC3\xA9";
    EXPECT_NE(handle(twoByte), tooLarge);
    EXPECT_EQ(handle(twoByte + "\xC3\xA9"), tooLarge);

    // The dispatcher is already built here, so it must read limits_ per request and not keep a
    // copy.
    limits_.setRpcMaxBodyBytes(10);
    EXPECT_EQ(handle(kTip),
              R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request too large (max 10 bytes)"}})j");
}

TEST_F(RpcDispatcherTest, BoundsTheBatchBeforeRunningAnyElement) {
    // Builds n notifications joined by commas. Each test_poll is done after one look, so the look
    // counter equals the number of elements that ran.
    auto batchOf = [](int n) {
        std::string body = "[";
        for (int i = 0; i < n; ++i)
            body += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","method":"test_poll","params":[1]})";
        return body + "]";
    };
    EXPECT_EQ(handle(batchOf(50)), std::nullopt);
    EXPECT_EQ(rpc_->looks.load(), 50);
    EXPECT_EQ(handle(batchOf(51)),
              R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Batch too large (max 50 requests)"}})j");
    EXPECT_EQ(rpc_->looks.load(), 50) << "no element of a refused batch runs";
}

TEST_F(RpcDispatcherTest, InterceptorAnswersBeforeTheTable) {
    // A returned value becomes the result, an RpcException becomes the error object, and an empty
    // optional passes the request on to the method table.
    RpcDispatcher::Interceptor intercept = [](const Json& request) -> std::optional<Json> {
        const Json* method = request.find("method");
        if (method->asString() == "velmora_subscribe") return Json::string("sub-1");
        if (method->asString() == "velmora_unsubscribe") throw RpcException(-32602, "Unknown subscription");
        return std::nullopt;
    };
    EXPECT_EQ(dispatcher_->handle(R"({"jsonrpc":"2.0","method":"velmora_subscribe","id":1})", intercept),
              R"({"jsonrpc":"2.0","id":1,"result":"sub-1"})");
    EXPECT_EQ(dispatcher_->handle(R"({"jsonrpc":"2.0","method":"velmora_unsubscribe","id":2})", intercept),
              R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown subscription"}})");
    EXPECT_EQ(dispatcher_->handle(kTip, intercept), kTipAnswer);
}

// A std::logic_error is not turned into an error object. It leaves handle even from inside a
// batch, so the caller gets the exception and no partial answer.
TEST_F(RpcDispatcherTest, FailureOutsideTheProtocolLeavesTheDispatcher) {
    RpcDispatcher::Interceptor broken = [](const Json&) -> std::optional<Json> { throw std::logic_error("bug"); };
    EXPECT_THROW(dispatcher_->handle("[" + kTip + "," + kTip + "]", broken), std::logic_error);
}

// A driver for the asynchronous form: waits are queued, not slept, and run when the test says.
struct ManualLater {
    std::deque<std::pair<int64_t, std::function<void()>>> queue;
    // The returned function captures this, so the ManualLater must outlive the calls that use it.
    RpcDispatcher::Later later() {
        return [this](int64_t delay, std::function<void()> next) { queue.emplace_back(delay, std::move(next)); };
    }
    // Needs a non-empty queue. The entry is taken out before it runs, because the step may queue a
    // new wait, and the queue should then hold just what is still open.
    void runOne() {
        auto next = std::move(queue.front().second);
        queue.pop_front();
        next();
    }
};

TEST_F(RpcDispatcherTest, WaitingCallsHoldNoThreadAndKeepBatchOrder) {
    ManualLater timers;
    std::optional<std::string> answer;
    int doneCalls = 0;
    // With 3, test_poll answers at its third look; with -2 it fails at its second. The elements
    // run one after another, so the batch needs two waits for the first call and one for the last.
    dispatcher_->handleAsync(R"([{"jsonrpc":"2.0","method":"test_poll","id":1,"params":[3]},)" + kTip +
                                 R"(,{"jsonrpc":"2.0","method":"test_poll","id":3,"params":[-2]}])",
                             nullptr, timers.later(), [&](std::optional<std::string> a, std::exception_ptr f) {
                                 EXPECT_FALSE(f);
                                 answer = std::move(a);
                                 ++doneCalls;
                             });
    // The first call looked once and returned the thread; nothing is answered yet.
    ASSERT_EQ(timers.queue.size(), 1u);
    EXPECT_EQ(rpc_->looks.load(), 1);
    EXPECT_EQ(doneCalls, 0);
    timers.runOne();  // second look
    timers.runOne();  // third look answers, the tip runs, the last call looks once and waits
    ASSERT_EQ(timers.queue.size(), 1u);
    EXPECT_EQ(doneCalls, 0);
    timers.runOne();  // its second look fails
    EXPECT_TRUE(timers.queue.empty());
    EXPECT_EQ(doneCalls, 1);
    // The answer keeps the order of the requests, and the failed poll fills just its own place.
    EXPECT_EQ(answer, R"([{"jsonrpc":"2.0","id":1,"result":3},)" + kTipAnswer +
                          R"(,{"jsonrpc":"2.0","id":3,"error":{"code":-32003,"message":"gave up"}}])");
}

TEST_F(RpcDispatcherTest, BlockingFormWaitsOnTheCallingThread) {
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","method":"test_poll","id":"w","params":{"looks":4}})"),
              R"({"jsonrpc":"2.0","id":"w","result":4})");
    // This form takes a request that is already parsed and returns a response object, which has to
    // be written out for the comparison.
    const auto one =
        dispatcher_->handleOne(Json::parse(R"({"jsonrpc":"2.0","method":"test_poll","id":1,"params":[2]})"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->toJson().write(), R"({"jsonrpc":"2.0","id":1,"result":2})");
}

}  // namespace
}  // namespace velmora::test
