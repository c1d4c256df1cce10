/*
 * Requests are served by a RestRouter whose faucet endpoints sit on a FaucetService and a drip
 * repository over the test database, and status, payload and Retry-After are checked. The fixture
 * seeds the ledger before it builds the faucet, and call() turns a method, a body and a forwarded
 * address into a request and unwraps the envelope into an Answer. The cooldown follows the fixture
 * clock, so a test crosses hours by advancing it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/block/BlockWorld.h"
#include "velmora/api/rest/FaucetEndpoints.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/property/FaucetProperties.h"
#include "velmora/repo/FaucetDripRepo.h"
#include "velmora/service/FaucetService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"

namespace velmora::test {
namespace {

struct Answer {
    int status;
    Json payload;
    std::optional<std::string> retryAfter;
};

// A funded faucet (the seeded user's key) on a test network behind the faucet endpoints; the router trusts a
// proxy so that the forwarded client address can be chosen per request.
class FaucetEndpointsTest : public BlockWorld {
protected:
    void SetUp() override {
        consensus.setNetworkId("velmora-testnet");
        BlockWorld::SetUp();
        // A skip or fatal failure in the base SetUp ends only that function. Without this check
        // the lines below would go on to use a ledger that may not have been built.
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        props.setSecret(userKey().secretHex());
        drips = std::make_unique<FaucetDripRepo>(db());
        faucet = std::make_unique<FaucetService>(props, consensus, *ledger->ctx.txManager, *drips, db(),
                                                 *ledger->ctx.chainSpec, clock());
        FaucetEndpoints::addTo(router, *faucet, props, true);
    }
    // Runs against the order of construction: the faucet was given the repository, and both were
    // given the database, so the base fixture is torn down last.
    void TearDown() override {
        faucet.reset();
        drips.reset();
        BlockWorld::TearDown();
    }

    // An empty body also leaves out the Content-Type header. Without a forwarded address the
    // client is the loopback remote address. The response must be an enveloped JSON object,
    // because the payload lookup is dereferenced unchecked.
    Answer call(const std::string& method, const std::string& body, const std::string& forwardedFor = "") {
        HttpRequest request;
        request.method = method;
        request.target = "/api/v1/faucet";
        request.path = "/api/v1/faucet";
        request.remoteAddress = "127.0.0.1";
        if (!body.empty()) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = body;
        }
        if (!forwardedFor.empty()) request.headers.emplace_back("X-Forwarded-For", forwardedFor);
        const HttpResponse response = router.serve(request);
        const auto retry = findHeader(response.headers, "Retry-After");
        return {response.status, *Json::parse(response.body).find("payload"),
                retry ? std::optional<std::string>(std::string(*retry)) : std::nullopt};
    }

    static std::string text(const Json& json, const char* name) { return json.find(name)->asString(); }

    FaucetProperties props;
    std::unique_ptr<FaucetDripRepo> drips;
    std::unique_ptr<FaucetService> faucet;
    // This time is fixed and separate from clock(), so advancing the cooldown does not move the
    // router's time.
    RestRouter router{[] { return int64_t{1'790'000'000'000}; }};
};

TEST_P(FaucetEndpointsTest, StatusShowsTheTermsOfTheFaucet) {
    const Answer info = call("GET", "");
    ASSERT_EQ(info.status, 200);
    EXPECT_TRUE(info.payload.find("enabled")->asBool());
    EXPECT_EQ(text(info.payload, "address"), userKey().address());
    EXPECT_EQ(info.payload.find("amount")->numberText(), "10");
    EXPECT_EQ(info.payload.find("cooldownHours")->asInt64(), 24);
}

TEST_P(FaucetEndpointsTest, BlankAddressesAreRefusedBeforeTheFaucetIsAsked) {
    // In the raw string \t is a JSON escape, so the last address reaches the endpoint as space,
    // tab, space.
    const std::vector<std::string> bodies = {"{}", R"({"address":null})", R"({"address":""})", R"({"address":" \t "})"};
    for (const auto& body : bodies) {
        const Answer answer = call("POST", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(text(answer.payload, "message"), FaucetEndpoints::ADDRESS_REQUIRED) << body;
    }
    // These calls carry no forwarded address, so a recorded drip would stand under 127.0.0.1.
    EXPECT_EQ(drips->findFirstByIpOrderByCreatedAtDesc("127.0.0.1"), nullptr);
}

TEST_P(FaucetEndpointsTest, ADripIsCreatedAndARepeatWithinTheCooldownSaysWhenToComeBack) {
    std::string upper = recipientKey().address();
    // The first two characters stay as they are. Subtracting 32 turns an ASCII a to f into A to F,
    // for example 97 into 65.
    for (std::size_t i = 2; i < upper.size(); ++i) {
        if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 32);
    }
    // Padding and capitals go in, and the plain address of the recipient key must come back.
    const Answer first = call("POST", R"({"address":"  )" + upper + R"( "})", "10.0.0.1");
    ASSERT_EQ(first.status, 201) << first.payload.find("message")->asString();
    EXPECT_EQ(text(first.payload, "address"), recipientKey().address());
    EXPECT_EQ(first.payload.find("amount")->numberText(), "10");
    EXPECT_FALSE(text(first.payload, "hash").empty());
    EXPECT_FALSE(first.retryAfter.has_value());

    struct Case {
        const char* name;
        std::string address;
        std::string forwardedFor;
        int64_t advanceMs;  // since the previous case
        const char* retryAfter;
    };
    // All waits count from the first drip, so a refusal does not restart the cooldown: 24 h is
    // 86400 s, one hour later 82800 s remain, and the last 1 ms is rounded up to 1 s.
    const std::vector<Case> cases = {
        {"same address, other client", recipientKey().address(), "10.0.0.2", 0, "86400"},
        {"other address, same client (first forwarded item)", keyC().address(), " 10.0.0.1 , 192.0.2.9", 3'600'000,
         "82800"},
        {"1 ms before the end", recipientKey().address(), "10.0.0.3", 82'800'000 - 1, "1"},
    };
    for (const auto& c : cases) {
        clock().advance(c.advanceMs);
        const Answer refused = call("POST", R"({"address":")" + c.address + R"("})", c.forwardedFor);
        EXPECT_EQ(refused.status, 429) << c.name;
        EXPECT_EQ(refused.retryAfter, std::optional<std::string>(c.retryAfter)) << c.name;
        EXPECT_EQ(refused.payload.find("status")->asInt64(), 429) << c.name;
        EXPECT_EQ(text(refused.payload, "type"), FaucetEndpoints::COOLDOWN_TYPE) << c.name;
        EXPECT_EQ(text(refused.payload, "message"),
                  std::string("Already dripped to this address or IP; retry in ") + c.retryAfter + " s")
            << c.name;
    }
}

VELMORA_INSTANTIATE_DB_TEST(FaucetEndpointsTest);

}  // namespace
}  // namespace velmora::test
