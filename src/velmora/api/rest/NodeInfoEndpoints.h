#pragma once

namespace velmora {

class GenesisHolder;
class RestRouter;
class Settings;

// "/api/v1/info": who this node is. The genesis answer is the genesis file of the chain in force, so that its
// payload saved as a file lets another node join the same chain.
class NodeInfoEndpoints {
public:
    NodeInfoEndpoints() = delete;

    static void addTo(RestRouter& router, const GenesisHolder& genesisHolder, const Settings& settings);
};

}  // namespace velmora
