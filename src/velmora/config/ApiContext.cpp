/*
 * Wires the node's HTTP side onto an already built ledger. The constructor creates the limiter,
 * the RPC stack and the server, then registers the filter, the routes and the block listener;
 * nothing listens until start(). A request passes the limiter first and then reaches the JSON-RPC
 * controller, the WebSocket handler, another exact route or the REST router. The controller and
 * the WebSocket handler share one dispatcher and one RPC service, while the REST endpoints work on
 * the same ledger services directly. stop() ends the push side before the server.
 */
#include "velmora/config/ApiContext.h"

#include <spdlog/spdlog.h>

#include "velmora/api/docs/OpenApiConfig.h"
#include "velmora/api/docs/SwaggerUiController.h"
#include "velmora/api/rest/BlockEndpoints.h"
#include "velmora/api/rest/BrowserRoutes.h"
#include "velmora/api/rest/ExplorerEndpoints.h"
#include "velmora/api/rest/FaucetEndpoints.h"
#include "velmora/api/rest/NodeInfoEndpoints.h"
#include "velmora/api/rest/SupplyEndpoints.h"
#include "velmora/api/rest/TokenEndpoints.h"
#include "velmora/api/rest/TransactionEndpoints.h"
#include "velmora/api/rest/ValidatorEndpoints.h"
#include "velmora/api/rest/WalletEndpoints.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/seed/EntropySource.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/config/ObservabilityContext.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/event/EventBus.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

// Only the port comes from the settings; the other options keep the defaults of
// HttpServer::Options.
HttpServer::Options serverOptions(const ServerProperties& properties) {
    HttpServer::Options options;
    options.port = static_cast<uint16_t>(properties.getPort());
    return options;
}

}  // namespace

// The values are matched by position, so a new collaborator has to go in the same place here and
// in the Collaborators type. Being static, this can run inside the constructor's initializer list
// before rpcService exists. It dereferences the ledger's holders, so those must be filled by then.
VelmoraRpcService::Collaborators ApiContext::rpcCollaborators(LedgerContext& l, NetworkApiService& network,
                                                              const NodeProperties& nodeProperties,
                                                              const SyncStatusProvider& syncStatus,
                                                              const SupplyService& supply) {
    return VelmoraRpcService::Collaborators{l.database,
                                            *l.chainLock,
                                            *l.clock,
                                            *l.chainSpec,
                                            *l.blockManager,
                                            *l.txManager,
                                            *l.stateManager,
                                            *l.epochService,
                                            *l.tokenStateService,
                                            *l.tokenBalanceStateService,
                                            network,
                                            *l.nodeKeyHolder,
                                            nodeProperties,
                                            l.consensus,
                                            syncStatus,
                                            *l.chainIntegrity,
                                            *l.chainSpecHolder,
                                            *l.genesisHolder,
                                            supply,
                                            *l.transactionRepo,
                                            *l.uTransactionRepo,
                                            *l.receiptRepo};
}

// Uses only its arguments, so the ledger routes can be put into a router without an ApiContext or
// a running server. A new group belongs at its place in the order the header gives.
void ApiContext::addLedgerRoutes(RestRouter& router, LedgerContext& l, NetworkApiService& network,
                                 const SupplyService& supply) {
    TransactionEndpoints::addTo(router, *l.txManager, *l.receiptService);
    BlockEndpoints::addTo(router, *l.blockManager, *l.txManager, *l.epochService);
    ValidatorEndpoints::addTo(router, *l.stateManager, *l.blockManager, *l.mainBlockRepo, l.consensus);
    TokenEndpoints::addTo(router, *l.tokenStateService, *l.tokenBalanceStateService);
    WalletEndpoints::addTo(router, *l.stateManager, *l.txManager);
    SupplyEndpoints::addTo(router, supply);
    ExplorerEndpoints::addTo(router, {*l.blockManager, *l.txManager, network, supply});
}

// Members are initialized in the order the header declares them, so an initializer may use only
// members declared above its own: supplyService feeds rpcService, which feeds rpcDispatcher, which
// feeds the controller and the WebSocket handler. The two delay callbacks capture this and pass
// the continuation on to httpServer, so they rely on the object staying at its address; the
// deleted copy operations ensure that.
ApiContext::ApiContext(const Inputs& inputs)
    : serverProperties(ServerProperties::fromSettings(inputs.settings)),
      rateLimitProperties(ApiRateLimitProperties::fromSettings(inputs.settings)),
      rateLimitFilter(rateLimitProperties, *inputs.ledger.clock),
      supplyService(*inputs.ledger.genesisHolder, *inputs.ledger.stateManager, inputs.settings),
      rpcService(
          rpcCollaborators(inputs.ledger, inputs.network, inputs.nodeProperties, inputs.syncStatus, supplyService)),
      rpcDispatcher(rpcService, rateLimitProperties),
      restRouter(&Clock::systemMillis),
      httpServer(serverOptions(serverProperties)),
      rpcController(
          rpcDispatcher, rpcService,
          [this](int64_t delayMillis, std::function<void()> next) { httpServer.after(delayMillis, std::move(next)); },
          rateLimitProperties.getRpcMaxBodyBytes()),
      rpcWebSocketHandler(RpcWebSocketHandler::Collaborators{
          rpcDispatcher, rpcService, *inputs.ledger.blockManager, rateLimitFilter, rateLimitProperties,
          [this](int64_t delayMillis, std::function<void()> next) { httpServer.after(delayMillis, std::move(next)); },
          EntropySource::secure()}),
      actuatorController(inputs.observability.actuator, ActuatorController::exposedBy(inputs.settings)) {
    // The limiter sees every request first, before routing and cross-origin handling.
    httpServer.addFilter([this](const HttpRequest& head) -> std::optional<HttpResponse> {
        // An empty optional means the filter gives no answer of its own, so an exempt request
        // carries on; doFilterInternal is asked only about the others.
        if (rateLimitFilter.shouldNotFilter(head)) return std::nullopt;
        return rateLimitFilter.doFilterInternal(head);
    });
    httpServer.addRoute(rpcController.route());
    httpServer.addWebSocket(rpcWebSocketHandler.route());
    // The listener is subscribed for the time after the commit, so subscribers hear of a block
    // once it is stored and not while its transaction could still roll back.
    inputs.ledger.eventBus->subscribeAfterCommit<BlockCommittedEvent>(rpcWebSocketHandler.blockListener());
    // Each route is moved into the server instead of being copied; the list is not read again
    // here.
    for (HttpServer::Route& route : actuatorController.routes()) httpServer.addRoute(std::move(route));
    for (HttpServer::Route& route : SwaggerUiController::routes()) httpServer.addRoute(std::move(route));

    // The REST API serves every path that no exact route above names.
    addLedgerRoutes(restRouter, inputs.ledger, inputs.network, supplyService);
    // Registered here and not in addLedgerRoutes because it also needs the faucet, the release
    // check, the host report and the start time, which come from the inputs and not from the
    // ledger.
    NodeInfoEndpoints::addTo(
        restRouter, {inputs.settings, *inputs.ledger.nodeKeyHolder, *inputs.ledger.nodeConfigurator,
                     *inputs.ledger.chainSpec, *inputs.ledger.genesisHolder, *inputs.ledger.chainSpecHolder,
                     inputs.syncStatus, inputs.syncProgress, inputs.network, inputs.faucet, inputs.updateChecker,
                     inputs.updateEnabled, inputs.hardwareInfo, *inputs.ledger.clock, inputs.startedAtMillis});
    // The trust-proxy setting is read from the same properties object the limiter receives, so the
    // two cannot be given different values.
    FaucetEndpoints::addTo(restRouter, inputs.faucet, inputs.faucetProperties, rateLimitProperties.getTrustProxy());
    BrowserRoutes::addTo(restRouter, BrowserRoutes::builtIn());
    // This step and the next take the router as the addTo calls above filled it, so a new endpoint
    // group belongs before this line. The document's own route goes straight to the server, not
    // into the router it describes.
    restRouter.install(httpServer);
    httpServer.addRoute(OpenApiConfig::fromSettings(inputs.settings).route(restRouter));
}

// After an explicit stop() this runs it a second time, so both steps in stop() have to tolerate
// being repeated.
ApiContext::~ApiContext() { stop(); }

void ApiContext::start() {
    httpServer.start();
    // Logs the port the server itself reports after starting, not the configured value; when
    // start() throws, the line is not written.
    Loggers::get("ApiContext")->info("HTTP server listening on port {}", httpServer.port());
}

// The WebSocket handler shuts down while the server still exists and runs, matching the members'
// destruction order. An exception leaving either call would end the process, because the method is
// noexcept.
void ApiContext::stop() noexcept {
    rpcWebSocketHandler.shutdown();
    httpServer.stop();
}

}  // namespace velmora
