/*
 * Builds the meter registry first, then the metrics and health objects over the ledger's services,
 * and last the endpoints, which take the health object and the registry. The gauges are registered
 * when the step from startStep() runs.
 */
#include "velmora/config/ObservabilityContext.h"

#include <utility>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/property/Settings.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {

ObservabilityContext::ObservabilityContext(Inputs inputs)
    : meters(commonTags(inputs.settings)),
      metrics(meters, *inputs.ledger.blockManager, inputs.network, inputs.syncStatus, *inputs.ledger.txManager,
              *inputs.ledger.epochService),
      health(*inputs.ledger.chainIntegrity, *inputs.ledger.blockManager, std::move(inputs.progress), inputs.network,
             *inputs.ledger.epochService, std::move(inputs.updateAvailable), inputs.ledger.database),
      actuator(health, meters) {}

LifecycleStep ObservabilityContext::startStep() {
    // The step captures this, so it must not run once the context is gone.
    return {"Gauges", [this] { metrics.registerGauges(); }};
}

MeterRegistry::Tags ObservabilityContext::commonTags(const Settings& settings) {
    // value_or replaces a missing value only: a text that comes back empty stays empty and yields
    // no common tags.
    std::string application = settings.getText(APPLICATION_TAG_KEY).value_or(DEFAULT_APPLICATION_TAG);
    if (application.empty()) return {};
    return MeterRegistry::Tags{{"application", std::move(application)}};
}

}  // namespace velmora
