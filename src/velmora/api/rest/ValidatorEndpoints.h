#pragma once

namespace velmora {

class BlockManager;
class ConsensusProperties;
class MainBlockRepo;
class RestRouter;
class StateManager;

// The resource "/api/v1/validators": every registered block producer with its derived status, the producers
// of the current epoch, and the short listing. Read only; nothing is cached between requests.
class ValidatorEndpoints {
public:
    ValidatorEndpoints() = delete;

    static void addTo(RestRouter& router, const StateManager& stateManager, const BlockManager& blockManager,
                      const MainBlockRepo& mainBlockRepo, const ConsensusProperties& consensus);
};

}  // namespace velmora
