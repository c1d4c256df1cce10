#include "velmora/api/rest/NodeInfoEndpoints.h"

#include <string>
#include <utility>

#include "velmora/api/rest/RestRouter.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/property/Settings.h"
#include "velmora/util/AppVersion.h"

namespace velmora {

namespace {

constexpr const char* TAG = "Node Information";

RestEndpoint get(std::string path, std::function<RestResult(const RestCall&)> handler) {
    RestEndpoint e;
    e.method = "GET";
    e.path = std::move(path);
    e.tag = TAG;
    e.handler = std::move(handler);
    return e;
}

}  // namespace

void NodeInfoEndpoints::addTo(RestRouter& router, const GenesisHolder& genesisHolder, const Settings& settings) {
    router.addTag({TAG, "Endpoints for retrieving node, chain and genesis information"});

    router.add(get("/api/v1/info/version", [&settings](const RestCall&) {
        const auto protocol = settings.getText("node.protocol-version");
        return RestResult::ok(Json::object({{"version", Json::string(std::string(AppVersion::SOFTWARE))},
                                            {"apiVersion", Json::string(std::string(AppVersion::API))},
                                            {"protocolVersion", protocol ? Json::string(*protocol) : Json::null()}}));
    }));

    auto genesis = get("/api/v1/info/genesis",
                       [&genesisHolder](const RestCall&) { return RestResult::ok(genesisHolder.spec().toJson()); });
    genesis.summary = "Genesis specification";
    genesis.description =
        "The chain's public genesis (anchors, allocations, pinned bootstrap hashes and signatures). Save the payload "
        "as genesis.json and start another node with --velmora.genesis.file=genesis.json to join this chain.";
    genesis.answers = {{200, "Genesis specification", "GenesisSpec"}};
    router.add(std::move(genesis));
}

}  // namespace velmora
