#pragma once

#include <cstdint>
#include <functional>

#include "velmora/api/ApiRateLimitFilter.h"
#include "velmora/api/actuator/ActuatorController.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rpc/RpcController.h"
#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/rpc/RpcWebSocketHandler.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/api/server/HttpServer.h"
#include "velmora/core/sync/SyncProgress.h"
#include "velmora/property/ApiRateLimitProperties.h"
#include "velmora/property/ServerProperties.h"
#include "velmora/service/SupplyService.h"

namespace velmora {

class FaucetProperties;
class FaucetService;
class HardwareInfoService;
class LedgerContext;
class NetworkApiService;
class NodeProperties;
struct ObservabilityContext;
class Settings;
class SyncStatusProvider;
class UpdateChecker;

// The node's APIs on its HTTP port: the rate limiter, the JSON-RPC method table, dispatcher and endpoint, the
// operations endpoints, the documentation page, and the one HTTP server they are served by. Built after the ledger; the
// server listens once start() runs.
class ApiContext {
public:
    struct Inputs {
        const Settings& settings;
        LedgerContext& ledger;
        const ObservabilityContext& observability;
        const NodeProperties& nodeProperties;
        // The peer network (address-book size) and the synchroniser's status, read by the node information.
        NetworkApiService& network;
        const SyncStatusProvider& syncStatus;
        // The faucet of test networks and its settings, served at "/api/v1/faucet".
        FaucetService& faucet;
        const FaucetProperties& faucetProperties;
        // The node information: the synchroniser's progress, the release check and whether it runs, the host
        // report, and when the node began creating its components.
        std::function<SyncProgress()> syncProgress;
        const UpdateChecker& updateChecker;
        bool updateEnabled;
        const HardwareInfoService& hardwareInfo;
        int64_t startedAtMillis;
    };

    explicit ApiContext(const Inputs& inputs);

    // What the JSON-RPC methods read: the ledger and the node's views of its peers and its sync status.
    static VelmoraRpcService::Collaborators rpcCollaborators(LedgerContext& ledger, NetworkApiService& network,
                                                             const NodeProperties& nodeProperties,
                                                             const SyncStatusProvider& syncStatus,
                                                             const SupplyService& supply);
    // The REST endpoints that read the ledger, in the order of the API document: transactions, blocks,
    // validators, tokens, wallets, supply and the explorer.
    static void addLedgerRoutes(RestRouter& router, LedgerContext& ledger, NetworkApiService& network,
                                const SupplyService& supply);
    // Stops first: the server's handlers reach members that go before it.
    ~ApiContext();
    ApiContext(const ApiContext&) = delete;
    ApiContext& operator=(const ApiContext&) = delete;

    // The server listens on server.port (throws when it cannot).
    void start();
    // The push thread of the WebSocket subscriptions ends, then the server stops taking requests and closes its
    // connections.
    void stop() noexcept;

    // Members in dependency order.
    const ServerProperties serverProperties;
    const ApiRateLimitProperties rateLimitProperties;
    ApiRateLimitFilter rateLimitFilter;
    SupplyService supplyService;
    VelmoraRpcService rpcService;
    RpcDispatcher rpcDispatcher;
    RestRouter restRouter;  // outlives the server that routes to it
    HttpServer httpServer;
    RpcController rpcController;
    // After the server: its connections' handler goes before the server does.
    RpcWebSocketHandler rpcWebSocketHandler;
    ActuatorController actuatorController;
};

}  // namespace velmora
