#include <gtest/gtest.h>

#include <string>

#include "service/block/BlockWorld.h"
#include "velmora/api/rest/NodeInfoEndpoints.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/property/Settings.h"

namespace velmora::test {
namespace {

class NodeInfoEndpointsTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->ctx.genesisHolder.init();
        NodeInfoEndpoints::addTo(router, ledger->ctx.genesisHolder, settings);
    }

    Json payload(const std::string& path) {
        HttpRequest request;
        request.method = "GET";
        request.target = path;
        request.path = path;
        const HttpResponse response = router.serve(request);
        EXPECT_EQ(response.status, 200) << path << " " << response.body;
        return *Json::parse(response.body).find("payload");
    }

    Settings settings = Settings::load({"--node.protocol-version=7"}, {});
    RestRouter router{[] { return int64_t{1'790'000'000'000}; }};
};

// Another node reads this payload as its genesis file: it must read back as the very specification in force.
TEST_P(NodeInfoEndpointsTest, GenesisPayloadReadsBackAsTheSpecificationInForce) {
    const Json answer = payload("/api/v1/info/genesis");
    EXPECT_EQ(GenesisSpec::fromJson(answer), ledger->ctx.genesisHolder.spec());
}

TEST_P(NodeInfoEndpointsTest, VersionNamesSoftwareApiAndProtocolInThisOrder) {
    EXPECT_EQ(payload("/api/v1/info/version").write(),
              R"({"version":"0.1.14","apiVersion":"1.1.0","protocolVersion":"7"})");
}

VELMORA_INSTANTIATE_DB_TEST(NodeInfoEndpointsTest);

}  // namespace
}  // namespace velmora::test
