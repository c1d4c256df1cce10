#pragma once

namespace velmora {

class RestRouter;
class StateManager;
class VelmoraTxManager;

// The resource "/api/v1/wallets": an address's spendable coin balance, the nonce of its next transaction, and
// the address check for clients. Path addresses must pass the address checksum before any lookup.
class WalletEndpoints {
public:
    WalletEndpoints() = delete;

    static void addTo(RestRouter& router, const StateManager& stateManager, const VelmoraTxManager& txManager);
};

}  // namespace velmora
