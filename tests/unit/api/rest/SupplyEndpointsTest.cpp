/*
 * Checks the plain-text supply route by sending requests with different Accept headers straight to
 * the router. The fixture builds the supply service over a fresh ledger and registers just the
 * supply endpoints, and one table then pairs each header with the status it must give.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/block/BlockWorld.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rest/SupplyEndpoints.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/property/Settings.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/state/StateManager.h"

namespace velmora::test {
namespace {

// The plain-text total as aggregators read it: bare digits, no envelope, refused to clients that rule text out.
class SupplyEndpointsTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        supply.emplace(*ledger->ctx.genesisHolder, *ledger->ctx.stateManager, settings);
        SupplyEndpoints::addTo(router, *supply);
    }

    // An empty optional sends no Accept header at all, which differs from sending an empty one.
    // The same string fills target and path, so it must not carry a query.
    HttpResponse get(const std::string& path, const std::optional<std::string>& accept) {
        HttpRequest request;
        request.method = "GET";
        request.target = path;
        request.path = path;
        if (accept) request.headers.emplace_back("Accept", *accept);
        return router.serve(request);
    }

    Settings settings = Settings::load({}, {});
    std::optional<SupplyService> supply;
    RestRouter router{[] { return int64_t{1'790'000'000'000}; }};
};

TEST_P(SupplyEndpointsTest, TotalIsTheBareMaximumSupplyForClientsThatAcceptText) {
    struct Case {
        std::optional<std::string> accept;
        int status;
    };
    // A missing header or a wildcard accepts text, and so does a lowered weight such as q=0.5. A
    // weight of q=0 rules text/plain out, which leaves only JSON and gives 406.
    const std::vector<Case> cases = {
        {std::nullopt, 200},       {"*/*", 200},
        {"text/plain", 200},       {"text/*;q=0.5", 200},
        {"application/json", 406}, {"text/plain;q=0, application/json", 406},
    };
    for (const auto& c : cases) {
        const HttpResponse response = get("/api/v1/supply/total", c.accept);
        EXPECT_EQ(response.status, c.status) << c.accept.value_or("(none)");
        if (c.status != 200) continue;
        // The body is digits without quotes or JSON around them.
        EXPECT_EQ(response.body, "100000000");
        const auto type = findHeader(response.headers, "Content-Type");
        // The header must be present before the optional is dereferenced below.
        ASSERT_TRUE(type.has_value());
        EXPECT_EQ(std::string(*type), "text/plain");
    }
}

VELMORA_INSTANTIATE_DB_TEST(SupplyEndpointsTest);

}  // namespace
}  // namespace velmora::test
