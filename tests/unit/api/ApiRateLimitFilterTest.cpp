/*
 * Checks a token-bucket rate limiter for HTTP requests, at the level of single buckets and of
 * whole requests. Bucket tests pass the time to tryAcquire() themselves, while request tests go
 * through doFilterInternal(), with the fixture's clock pinned so that no token refills in the
 * middle of a test. The figures rest on the default properties: a burst of 40 tokens and 20 tokens
 * per second, so one token per 50 ms. Further tests cover which requests are limited, which
 * address counts as the client, and concurrent use of one bucket.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "velmora/api/ApiRateLimitFilter.h"
#include "velmora/api/ClientAddress.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

constexpr int64_t T0 = 1'700'000'000'000;

class ApiRateLimitFilterTest : public ::testing::Test {
protected:
    // doFilterInternal() is given no time, so the clock is pinned to keep slow runs from earning
    // extra tokens.
    ApiRateLimitFilterTest() { clock_.setFixed(T0); }

    HttpRequest request(std::string method, std::string path) {
        HttpRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.remoteAddress = "127.0.0.1";
        return r;
    }

    ApiRateLimitProperties properties_;
    Clock clock_;
    // Must stay below properties_ and clock_: members are initialised in the order of declaration,
    // and the filter is built from both.
    ApiRateLimitFilter filter_{properties_, clock_};
};

TEST_F(ApiRateLimitFilterTest, AFullBucketPassesTheBurstThenRefillsAtTheRate) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(filter_.tryAcquire("a", T0)) << i;
    EXPECT_FALSE(filter_.tryAcquire("a", T0));
    EXPECT_TRUE(filter_.tryAcquire("b", T0)) << "another client has its own bucket";
    // 49 ms at 20 tokens per second give 0.98. The refused call must not lose that fraction, or
    // the call 1 ms later would not find a whole token.
    EXPECT_FALSE(filter_.tryAcquire("a", T0 + 49)) << "0.98 of a token is not a token";
    EXPECT_TRUE(filter_.tryAcquire("a", T0 + 50));
    // A steady 20 per second passes without end.
    for (int i = 1; i <= 200; ++i) ASSERT_TRUE(filter_.tryAcquire("a", T0 + 50 + i * 50)) << i;
    // The refill is capped at the burst.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(filter_.tryAcquire("a", T0 + 1'000'000)) << i;
    // The last token was taken at T0 + 10,050, so 989,950 ms have passed, worth 19,799 tokens
    // without the cap. The 40 calls above spent everything the cap allows.
    EXPECT_FALSE(filter_.tryAcquire("a", T0 + 1'000'000));
}

TEST_F(ApiRateLimitFilterTest, AClockSteppingBackAddsNothing) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(filter_.tryAcquire("a", T0 + 10'000));
    // The elapsed time is -10,000 ms here. Counted as it stands it would take 200 tokens away, and
    // the call at T0 + 50 could not pass.
    EXPECT_FALSE(filter_.tryAcquire("a", T0));
    // `last` moved back: from there, 50 ms give a token again.
    EXPECT_TRUE(filter_.tryAcquire("a", T0 + 50));
}

TEST_F(ApiRateLimitFilterTest, EvictsIdleBucketsOnlyFromAThousandClientsAndOncePerMinute) {
    for (int i = 0; i < 999; ++i) filter_.tryAcquire(fmt::format("c{}", i), T0);
    // c0 already has a bucket, so the count stays at 999 although the other 998 have been idle far
    // longer than a minute.
    filter_.tryAcquire("c0", T0 + 10'000'000);
    EXPECT_EQ(filter_.bucketCount(), 999u) << "below 1000 buckets nothing is evicted";

    ApiRateLimitFilter filter(properties_, clock_);
    for (int i = 0; i < 999; ++i) filter.tryAcquire(fmt::format("c{}", i), T0);
    filter.tryAcquire("fresh", T0 + 60'000);  // the thousandth; the sweep found 999 before it
    EXPECT_EQ(filter.bucketCount(), 1000u);
    filter.tryAcquire("fresh", T0 + 60'000);  // a sweep: idle exactly 60000 ms stays
    EXPECT_EQ(filter.bucketCount(), 1000u);
    // Only 59,999 ms after the sweep at T0 + 60,000, so the 999 old buckets stay although they are
    // idle for longer than the limit.
    filter.tryAcquire("fresh", T0 + 119'999);  // no sweep within a minute of the last
    EXPECT_EQ(filter.bucketCount(), 1000u);
    // A full minute after the last sweep. The old buckets were last used at T0 and go; "fresh" was
    // used 1 ms ago and stays.
    filter.tryAcquire("fresh", T0 + 120'000);
    EXPECT_EQ(filter.bucketCount(), 1u) << "the 999 idle for more than 60000 ms are gone";
}

struct FilterCase {
    const char* name;
    std::string method;
    std::string path;
    // The opposite of what shouldNotFilter() returns, hence the negation in the loop.
    bool limited;
};

TEST_F(ApiRateLimitFilterTest, LimitsTheRpcPathAndSubmissionsOnly) {
    const std::vector<FilterCase> cases = {
        {"rpc call", "POST", "/rpc", true},
        {"rpc discovery", "GET", "/rpc", true},
        {"rpc pre-flight", "OPTIONS", "/rpc", true},
        {"submission", "POST", "/api/v1/transactions/transfers", true},
        {"faucet", "POST", "/api/v1/faucet", true},
        {"faucet below", "POST", "/api/v1/faucet/x", false},
        {"list read", "GET", "/api/v1/transactions/transfers", false},
        {"block read", "GET", "/api/v1/blocks/main", false},
        {"other letter case", "POST", "/RPC", false},
        {"prefix without slash", "POST", "/api/v1/transactions", false},
        {"rpc below", "POST", "/rpc/ws", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!filter_.shouldNotFilter(request(c.method, c.path)), c.limited) << c.name;
    }
    // The filter was built before this change, so it has to read the setting on each call for the
    // next check to hold.
    properties_.setEnabled(false);
    EXPECT_TRUE(filter_.shouldNotFilter(request("POST", "/rpc")));
}

TEST_F(ApiRateLimitFilterTest, GuardsDeclaredRpcBodiesBeforeTakingATokenAndRefusesSpentClients) {
    HttpRequest rpc = request("POST", "/rpc");
    // Exactly the limit of 524288 bytes still passes and takes the first of the 40 tokens.
    rpc.contentLength = 524288;
    EXPECT_FALSE(filter_.doFilterInternal(rpc));
    rpc.contentLength = 524289;
    // 50 refusals are more than the burst of 40, so if a 413 took a token the calls below would
    // run out early.
    for (int i = 0; i < 50; ++i) {
        auto refusal = filter_.doFilterInternal(rpc);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, 413);
        EXPECT_EQ(
            refusal->body,
            R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request too large (max 524288 bytes)"}})j");
    }
    // Without a declared length the size guard does not apply. One token went to the first
    // request, so 39 are left.
    rpc.contentLength.reset();
    for (int i = 0; i < 39; ++i) ASSERT_FALSE(filter_.doFilterInternal(rpc)) << "the 413s took no token: " << i;
    auto spent = filter_.doFilterInternal(rpc);
    ASSERT_TRUE(spent);
    EXPECT_EQ(spent->status, 429);
    EXPECT_EQ(findHeader(spent->headers, "Retry-After"), "1");
    EXPECT_EQ(spent->body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32004,"message":"Rate limit exceeded"}})");

    HttpRequest submit = request("POST", "/api/v1/transactions/transfers");
    // The same remote address means the same spent bucket, but the refusal now has the REST form
    // instead of the JSON-RPC one.
    auto rest = filter_.doFilterInternal(submit);
    ASSERT_TRUE(rest) << "one bucket per client across paths";
    EXPECT_EQ(rest->status, 429);
    EXPECT_EQ(rest->body, R"({"status":429,"message":"Rate limit exceeded"})");
}

struct AddressCase {
    const char* name;
    bool trustProxy;
    std::optional<std::string> forwardedFor;
    std::optional<std::string> remote;
    std::string expected;
};

TEST(ClientAddressTest, TakesTheFirstForwardedItemOnlyBehindATrustedProxy) {
    const std::vector<AddressCase> cases = {
        {"proxy not trusted", false, "1.2.3.4", "10.0.0.1", "10.0.0.1"},
        {"first item, trimmed", true, "  1.2.3.4 , 5.6.7.8", "10.0.0.1", "1.2.3.4"},
        {"empty first item falls back", true, " ,5.6.7.8", "10.0.0.1", "10.0.0.1"},
        {"empty header falls back", true, "", "10.0.0.1", "10.0.0.1"},
        {"no header", true, std::nullopt, "10.0.0.1", "10.0.0.1"},
        {"no remote address", false, std::nullopt, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> header;
        // The view points into `cases`, which outlives the call. An absent header stays nullopt
        // and so differs from an empty one.
        if (c.forwardedFor) header = *c.forwardedFor;
        EXPECT_EQ(ClientAddress::of(c.trustProxy, header, c.remote), c.expected) << c.name;
    }
}

TEST_F(ApiRateLimitFilterTest, TheFirstForwardedHeaderCounts) {
    properties_.setTrustProxy(true);
    HttpRequest r = request("POST", "/rpc");
    // HTTP header names ignore letter case, so both entries name the same header and their order
    // decides.
    r.headers = {{"X-Forwarded-For", "9.9.9.9"}, {"x-forwarded-for", "8.8.8.8"}};
    EXPECT_EQ(filter_.clientIp(r), "9.9.9.9");
}

TEST_F(ApiRateLimitFilterTest, ConcurrentClientsNeverSpendATokenTwice) {
    // 16 threads make 1600 attempts at the same instant T0, so nothing refills and exactly the
    // burst of 40 may be granted.
    std::atomic<int> granted{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (filter_.tryAcquire("shared", T0)) granted.fetch_add(1);
            }
        });
    }
    // Destroying a jthread joins it, so all threads have finished before the counter is read.
    threads.clear();
    EXPECT_EQ(granted.load(), 40);
}

}  // namespace
}  // namespace velmora
