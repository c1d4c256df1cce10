#include "velmora/config/NodeRuntime.h"

#include <spdlog/spdlog.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "velmora/component/consensus/ConsensusInbox.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/component/network/ClockChecker.h"
#include "velmora/component/network/NtpClient.h"
#include "velmora/component/sync/SyncGateway.h"
#include "velmora/component/update/UpdateChecker.h"
#include "velmora/config/ApiContext.h"
#include "velmora/config/ConsensusContext.h"
#include "velmora/config/InstanceLock.h"
#include "velmora/config/LedgerContext.h"
#include "velmora/config/NetworkContext.h"
#include "velmora/config/ObservabilityContext.h"
#include "velmora/config/SyncContext.h"
#include "velmora/config/WriteAccessCheck.h"
#include "velmora/core/LifecycleStep.h"
#include "velmora/core/TaskScheduler.h"
#include "velmora/core/VerificationPool.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/db/DatabaseSettings.h"
#include "velmora/network/transport/LedgerExecutor.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/FaucetProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/UpdateProperties.h"
#include "velmora/repo/FaucetDripRepo.h"
#include "velmora/service/FaucetService.h"
#include "velmora/service/HardwareInfoService.h"
#include "velmora/service/network/PeerGateway.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Loggers.h"
#include "velmora/util/TxTimestampRule.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("NodeRuntime"); }

// The ledger's location from the settings (velmora.datasource.*, which default to DB_URL, DB_USERNAME and
// DB_PASSWORD); an empty user name or password counts as none.
DatabaseSettings databaseSettings(const Settings& settings) {
    DatabaseSettings db;
    db.url = settings.getText("velmora.datasource.url").value_or("");
    if (auto user = settings.getText("velmora.datasource.username"); user && !user->empty()) db.username = *user;
    if (auto password = settings.getText("velmora.datasource.password"); password && !password->empty()) {
        db.password = *password;
    }
    return db;
}

template <class T>
T& require(const std::unique_ptr<T>& component, const char* name) {
    if (!component) throw std::logic_error(std::string(name) + " is not started");
    return *component;
}

}  // namespace

NodeRuntime::NodeRuntime(Settings settings) : settings_(std::move(settings)) {}

NodeRuntime::~NodeRuntime() { stop(); }

void NodeRuntime::run(const LifecycleStep& step) {
    step.run();
    for (Shutdown& s : shutdown_) {
        if (s.armedBy == step.name) s.armed = true;
    }
}

void NodeRuntime::start() {
    if (started_) throw std::logic_error("the node runtime is already started");
    started_ = true;
    // Uptime counts from here, before any component exists.
    startedAtMillis_ = Clock::systemMillis();
    try {
        // The start order of the node: the node settings resolve the root nodes (fromSettings runs init once)
        // before anything is opened.
        nodeProperties_ = std::make_unique<NodeProperties>(NodeProperties::fromSettings(settings_));
        consensusProperties_ = std::make_unique<ConsensusProperties>(ConsensusProperties::fromSettings(settings_));
        // One process per data directory and config.json, and nothing written unless all of it can be.
        const DatabaseLocation location = DatabaseLocation::parse(databaseSettings(settings_));
        instanceLock_ =
            std::make_unique<InstanceLock>(WriteAccessCheck::dataDirectory(location), nodeProperties_->getConfigPath());
        WriteAccessCheck::beforeOpen(location, nodeProperties_->getConfigPath());
        scheduler_ = std::make_unique<TaskScheduler>();
        verificationPool_ = std::make_unique<VerificationPool>();
        peers_ = std::make_unique<PeerGateway>();
        syncStatus_ = std::make_unique<SyncGateway>();
        consensusGateway_ = std::make_unique<ConsensusGateway>();
        ledger_ = std::make_unique<LedgerContext>(
            LedgerContext::Inputs{*consensusProperties_, nodeProperties_->getConfigPath(), nodeProperties_->getPort(),
                                  GenesisPropertyInputs::of(settings_), TxTimestampRule::fromLaunchProperties(),
                                  *peers_, *syncStatus_, *scheduler_, *verificationPool_},
            databaseSettings(settings_));
        WriteAccessCheck::afterOpen(ledger_->database);
        faucetProperties_ = std::make_unique<FaucetProperties>(FaucetProperties::fromSettings(settings_));
        faucetDripRepo_ = std::make_unique<FaucetDripRepo>(ledger_->database);
        faucet_ =
            std::make_unique<FaucetService>(*faucetProperties_, *consensusProperties_, *ledger_->txManager,
                                            *faucetDripRepo_, ledger_->database, *ledger_->chainSpec, *ledger_->clock);
        updateProperties_ = std::make_unique<UpdateProperties>(UpdateProperties::fromSettings(settings_));
        updateChecker_ = std::make_unique<UpdateChecker>(*updateProperties_, *ledger_->clock);
        hardwareInfo_ = std::make_unique<HardwareInfoService>();
        network_ = std::make_unique<NetworkContext>(NetworkContext::Inputs{*nodeProperties_, *ledger_, *syncStatus_,
                                                                           *syncStatus_, *syncStatus_, *scheduler_,
                                                                           *peers_, *consensusGateway_});
        sync_ = std::make_unique<SyncContext>(
            SyncContext::Inputs{*nodeProperties_, *ledger_, network_->addressesHolder, *peers_, *syncStatus_});
        observability_ = std::make_unique<ObservabilityContext>(ObservabilityContext::Inputs{
            settings_, *ledger_, *peers_, *syncStatus_, [this] { return sync_->synchronizer.progress(); },
            [this] { return updateChecker_->updateAvailable(); }});
        ntpClient_ = std::make_unique<NtpClient>(*ledger_->clock);
        clockChecker_ = std::make_unique<ClockChecker>(*nodeProperties_, *ntpClient_);
        consensus_ = std::make_unique<ConsensusContext>(
            ConsensusContext::Inputs{*ledger_, *peers_, sync_->synchronizer, *clockChecker_, *consensusGateway_});
        api_ = std::make_unique<ApiContext>(
            ApiContext::Inputs{settings_, *ledger_, *observability_, *nodeProperties_, *peers_, *syncStatus_, *faucet_,
                               *faucetProperties_, [this] { return sync_->synchronizer.progress(); }, *updateChecker_,
                               updateProperties_->getEnabled(), *hardwareInfo_, startedAtMillis_});

        // The shutdown order of the node; a step runs only if its start-up counterpart (named second) did. The
        // HTTP server stops taking requests and the periodic jobs end first, then the peer-to-peer listener and
        // event loops close every connection, the slot timer stops and the NTP client closes (the checker's own
        // timer ends with the runtime), then the synchroniser stops once no peer can reach it, the clean-shutdown
        // marker is written while the database is open (only a node whose stored blocks were checked at this
        // start may vouch for them), the connection loop stops, the local configuration file is rewritten, and
        // the database closes with the ledger.
        shutdown_.push_back(Shutdown{{"HttpServer", [this] { api_->stop(); }}, "HttpServer"});
        shutdown_.push_back(Shutdown{{"PeriodicJobs",
                                      [this] {
                                          ledger_->endPeriodicJobs();
                                          updateJob_.cancel();
                                          scheduler_->stop();
                                      }},
                                     "PeriodicJobs"});
        shutdown_.push_back(Shutdown{{"P2pConnections", [this] { network_->closeConnections(); }}, "P2pNetwork"});
        shutdown_.push_back(Shutdown{{"SlotTimer", [this] { consensus_->stopSlotTimer(); }}, "SlotTimer"});
        shutdown_.push_back(Shutdown{{"NtpClient", [this] { ntpClient_->close(); }}, "ClockCheck"});
        shutdown_.push_back(Shutdown{{"Synchronizer", [this] { sync_->synchronizer.shutdown(); }}, "SyncCheck"});
        shutdown_.push_back(Shutdown{{"CleanShutdownMarker",
                                      [this] {
                                          if (bootChecked_) sync_->dbChecker.markCleanShutdown();
                                      }},
                                     "BootCheck"});
        shutdown_.push_back(Shutdown{{"RetryTimer", [this] { sync_->requestRetryScheduler.shutdown(); }}, "SyncCheck"});
        shutdown_.push_back(Shutdown{{"ConnectionLoop", [this] { network_->stopConnectionLoop(); }}, "P2pNetwork"});
        for (LifecycleStep& step : ledger_->stopSteps()) {
            std::string name = step.name;
            shutdown_.push_back(Shutdown{std::move(step), std::move(name)});
        }

        // The start order of the node: the ledger's steps, the first tip check, the first network-time check (on
        // this thread, which waits for it), the slot timer is armed, the gauges, the faucet announces itself, then
        // the HTTP server listens and the periodic jobs are armed; once the node is ready the boot check runs, then
        // the peer-to-peer server binds node.port and the connection loop starts dialling.
        for (const LifecycleStep& step : ledger_->startSteps()) run(step);
        run({"SyncCheck", [this] {
                 sync_->catchUp.announceMode();
                 sync_->synchronizer.forceSynchronizationCheck();
             }});
        run({"ClockCheck", [this] { clockChecker_->init(); }});
        run({"SlotTimer", [this] { consensus_->start(); }});
        run(observability_->startStep());
        run({"FaucetAnnounce", [this] { faucet_->announce(); }});
        run({"HttpServer", [this] { api_->start(); }});
        run({"PeriodicJobs", [this] {
                 ledger_->armPeriodicJobs();
                 updateJob_ = updateChecker_->arm(*scheduler_);
             }});
        run({"BootCheck", [this] { bootCheck(); }});
        run({"P2pNetwork", [this] { network_->start(); }});
    } catch (...) {
        stop();
        throw;
    }
    logger()->info("Node started: network {}, node key {}, genesis hash {}", consensusProperties_->getNetworkId(),
                   ledger_->nodeKeyHolder->getPublicKeyAsHexString(), ledger_->genesisHolder->genesisHash());
}

void NodeRuntime::bootCheck() {
    // The sweep's reads run on the ledger executor (under a key no connection has), and the start waits for them.
    // A failed check leaves the status at PROCESSING; the node keeps running and says why.
    constexpr uint64_t kBootCheckKey = 0;  // connection ids start at 1
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    SyncContext& sync = *sync_;
    const auto check = [&sync, done] {
        try {
            sync.synchronizer.onApplicationEvent();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    };
    try {
        if (!network_->ledgerExecutor.submit(kBootCheckKey, check)) check();
        finished.get();
        bootChecked_ = true;
    } catch (const std::exception& e) {
        logger()->error("Boot check of stored blocks failed: {}", e.what());
    }
}

void NodeRuntime::stop() noexcept {
    if (!started_) return;
    started_ = false;
    for (Shutdown& s : shutdown_) {
        if (!s.armed) continue;
        s.armed = false;
        try {
            s.step.run();
        } catch (const std::exception& e) {
            logger()->error("Shutdown of {} failed: {}", s.step.name, e.what());
        } catch (...) {
            logger()->error("Shutdown of {} failed", s.step.name);
        }
    }
    shutdown_.clear();
    release();
}

void NodeRuntime::release() noexcept {
    // Reverse creation order; the ledger closes its database last.
    api_.reset();
    observability_.reset();
    consensus_.reset();
    clockChecker_.reset();
    ntpClient_.reset();
    sync_.reset();
    network_.reset();
    updateJob_.cancel();
    hardwareInfo_.reset();
    updateChecker_.reset();
    updateProperties_.reset();
    faucet_.reset();
    faucetDripRepo_.reset();
    faucetProperties_.reset();
    ledger_.reset();
    consensusGateway_.reset();
    syncStatus_.reset();
    peers_.reset();
    verificationPool_.reset();
    scheduler_.reset();
    instanceLock_.reset();
    consensusProperties_.reset();
    nodeProperties_.reset();
}

LedgerContext& NodeRuntime::ledger() const { return require(ledger_, "LedgerContext"); }
ObservabilityContext& NodeRuntime::observability() const { return require(observability_, "ObservabilityContext"); }
const GenesisHolder& NodeRuntime::genesisHolder() const { return *ledger().genesisHolder; }
const ChainSpecHolder& NodeRuntime::chainSpecHolder() const { return *ledger().chainSpecHolder; }
const NodeKeyHolder& NodeRuntime::nodeKeyHolder() const { return *ledger().nodeKeyHolder; }
const ClockChecker& NodeRuntime::clockChecker() const { return require(clockChecker_, "ClockChecker"); }
FaucetService& NodeRuntime::faucet() const { return require(faucet_, "FaucetService"); }
const UpdateChecker& NodeRuntime::updateChecker() const { return require(updateChecker_, "UpdateChecker"); }
const HardwareInfoService& NodeRuntime::hardwareInfo() const { return require(hardwareInfo_, "HardwareInfoService"); }

}  // namespace velmora
