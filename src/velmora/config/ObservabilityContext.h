#pragma once

#include <string>

#include "velmora/component/observability/ActuatorEndpoints.h"
#include "velmora/component/observability/MeterRegistry.h"
#include "velmora/component/observability/VelmoraHealthIndicator.h"
#include "velmora/component/observability/VelmoraMetrics.h"
#include "velmora/core/LifecycleStep.h"

namespace velmora {

class LedgerContext;
class NetworkApiService;
class Settings;
class SyncStatusProvider;

// Health and metrics: the meter registry with the node's gauges, the node's health component and the
// operations endpoints the HTTP server answers with.
struct ObservabilityContext {
    static constexpr const char* APPLICATION_TAG_KEY = "management.metrics.tags.application";
    static constexpr const char* DEFAULT_APPLICATION_TAG = "velmora";

    struct Inputs {
        const Settings& settings;
        LedgerContext& ledger;
        const NetworkApiService& network;
        const SyncStatusProvider& syncStatus;
        VelmoraHealthIndicator::ProgressSource progress;
        VelmoraHealthIndicator::UpdateSource updateAvailable;
    };

    explicit ObservabilityContext(Inputs inputs);
    ObservabilityContext(const ObservabilityContext&) = delete;
    ObservabilityContext& operator=(const ObservabilityContext&) = delete;

    // The "Gauges" step: registers the gauges.
    LifecycleStep startStep();

    // The common tags of every meter, from the settings.
    static MeterRegistry::Tags commonTags(const Settings& settings);

    MeterRegistry meters;
    VelmoraMetrics metrics;
    VelmoraHealthIndicator health;
    ActuatorEndpoints actuator;
};

}  // namespace velmora
