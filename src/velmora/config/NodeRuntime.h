#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/core/LifecycleStep.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/property/Settings.h"

namespace velmora {

class ApiContext;
class ChainSpecHolder;
class ClockChecker;
class ConsensusContext;
class ConsensusGateway;
class ConsensusProperties;
class FaucetDripRepo;
class FaucetProperties;
class FaucetService;
class GenesisHolder;
class HardwareInfoService;
class InstanceLock;
class LedgerContext;
class NetworkContext;
class PeerGateway;
class NodeKeyHolder;
class NodeProperties;
class NtpClient;
struct ObservabilityContext;
class SyncContext;
class SyncGateway;
class SyncStatusProvider;
class UpdateChecker;
class UpdateProperties;
class VerificationPool;

// The node process: builds the contexts in dependency order, runs their start-up steps in the node's start
// order and, on stop, the shutdown steps in the node's shutdown order (which interleaves the contexts, so the
// runtime owns that list); the contexts are destroyed in reverse, the database last. Used by one thread: the
// process entry.
class NodeRuntime {
public:
    explicit NodeRuntime(Settings settings);
    ~NodeRuntime();  // stops what is still running
    NodeRuntime(const NodeRuntime&) = delete;
    NodeRuntime& operator=(const NodeRuntime&) = delete;

    // Creates the contexts and runs the start-up steps. On failure, stops what had started and passes the
    // error on.
    void start();
    // Runs the shutdown steps whose start-up step ran, in shutdown order; a failing step is logged and the
    // others still run. Then destroys the contexts. Idempotent.
    void stop() noexcept;

    const Settings& settings() const { return settings_; }
    // Valid after start().
    LedgerContext& ledger() const;
    const GenesisHolder& genesisHolder() const;
    const ChainSpecHolder& chainSpecHolder() const;
    const NodeKeyHolder& nodeKeyHolder() const;
    ObservabilityContext& observability() const;
    // The network-time check whose status gates block production.
    const ClockChecker& clockChecker() const;
    // The operations services the REST endpoints call.
    FaucetService& faucet() const;
    const UpdateChecker& updateChecker() const;
    const HardwareInfoService& hardwareInfo() const;

private:
    void run(const LifecycleStep& step);
    void bootCheck();
    void release() noexcept;

    Settings settings_;
    bool started_ = false;
    int64_t startedAtMillis_ = 0;  // when start() began creating the components
    bool bootChecked_ = false;     // the stored blocks were checked (or vouched for) at this start
    // Shutdown steps in shutdown order, each armed once its start-up counterpart has run.
    struct Shutdown {
        LifecycleStep step;
        std::string armedBy;  // the start-up step whose run arms it
        bool armed = false;
    };
    std::vector<Shutdown> shutdown_;

    // Declared in creation order: destruction runs in reverse, the ledger (with the database) after everything
    // that uses it.
    std::unique_ptr<NodeProperties> nodeProperties_;
    std::unique_ptr<ConsensusProperties> consensusProperties_;
    std::unique_ptr<InstanceLock> instanceLock_;  // released after the database has closed
    std::unique_ptr<TaskScheduler> scheduler_;
    std::unique_ptr<VerificationPool> verificationPool_;  // ends after every context that validates blocks
    std::unique_ptr<PeerGateway> peers_;                  // the ledger's door to the peer-to-peer network
    std::unique_ptr<SyncGateway> syncStatus_;             // the synchroniser's door for the contexts built before it
    std::unique_ptr<ConsensusGateway> consensusGateway_;  // the network's door to the consensus engine
    std::unique_ptr<LedgerContext> ledger_;
    std::unique_ptr<FaucetProperties> faucetProperties_;
    std::unique_ptr<FaucetDripRepo> faucetDripRepo_;
    std::unique_ptr<FaucetService> faucet_;
    std::unique_ptr<UpdateProperties> updateProperties_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    TaskScheduler::Handle updateJob_;  // cancelled before the checker goes
    std::unique_ptr<HardwareInfoService> hardwareInfo_;
    std::unique_ptr<NetworkContext> network_;
    std::unique_ptr<SyncContext> sync_;
    std::unique_ptr<ObservabilityContext> observability_;
    std::unique_ptr<NtpClient> ntpClient_;
    std::unique_ptr<ClockChecker> clockChecker_;  // its timer stops before the client goes
    std::unique_ptr<ApiContext> api_;
    std::unique_ptr<ConsensusContext> consensus_;
};

}  // namespace velmora
