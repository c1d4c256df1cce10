#include "velmora/config/ApiContext.h"

#include <spdlog/spdlog.h>

#include "velmora/api/rest/BrowserRoutes.h"
#include "velmora/api/rest/TransactionEndpoints.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/property/Settings.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

HttpServer::Options serverOptions(const ServerProperties& properties) {
    HttpServer::Options options;
    options.port = static_cast<uint16_t>(properties.getPort());
    return options;
}

}  // namespace

ApiContext::ApiContext(const Inputs& inputs)
    : serverProperties(ServerProperties::fromSettings(inputs.settings)),
      rateLimitProperties(ApiRateLimitProperties::fromSettings(inputs.settings)),
      rateLimitFilter(rateLimitProperties, inputs.ledger.clock),
      rpcService(inputs.ledger.database),
      rpcDispatcher(rpcService, rateLimitProperties),
      restRouter(&Clock::systemMillis),
      httpServer(serverOptions(serverProperties)),
      rpcController(
          rpcDispatcher, rpcService,
          [this](int64_t delayMillis, std::function<void()> next) { httpServer.after(delayMillis, std::move(next)); },
          rateLimitProperties.getRpcMaxBodyBytes()) {
    // The limiter sees every request first, before routing and cross-origin handling.
    httpServer.addFilter([this](const HttpRequest& head) -> std::optional<HttpResponse> {
        if (rateLimitFilter.shouldNotFilter(head)) return std::nullopt;
        return rateLimitFilter.doFilterInternal(head);
    });
    httpServer.addRoute(rpcController.route());

    // The REST API serves every path that no exact route above names.
    TransactionEndpoints::addTo(restRouter, inputs.ledger.txManager, inputs.ledger.receiptService);
    BrowserRoutes::addTo(restRouter, BrowserRoutes::builtIn());
    restRouter.install(httpServer);
}

void ApiContext::start() {
    httpServer.start();
    Loggers::get("ApiContext")->info("HTTP server listening on port {}", httpServer.port());
}

void ApiContext::stop() noexcept { httpServer.stop(); }

}  // namespace velmora
