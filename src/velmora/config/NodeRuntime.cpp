#include "velmora/config/NodeRuntime.h"

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/component/seed/SeedWordRepoLookup.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/db/Database.h"
#include "velmora/db/DatabaseSettings.h"
#include "velmora/db/MigrationRunner.h"
#include "velmora/db/SchemaValidator.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/CryptoService.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() {
    auto named = spdlog::get("NodeRuntime");
    return named ? named : spdlog::default_logger();
}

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
const T& require(const std::unique_ptr<T>& component, const char* name) {
    if (!component) throw std::logic_error(std::string(name) + " is not started");
    return *component;
}

}  // namespace

NodeRuntime::NodeRuntime(Settings settings) : settings_(std::move(settings)) {}

NodeRuntime::~NodeRuntime() { stop(); }

void NodeRuntime::onShutdown(std::string name, std::function<void()> operation) {
    shutdown_.emplace_back(std::move(name), std::move(operation));
}

void NodeRuntime::start() {
    if (started_) throw std::logic_error("the node runtime is already started");
    started_ = true;
    try {
        nodeProperties_ = std::make_unique<NodeProperties>(NodeProperties::fromSettings(settings_));
        consensusProperties_ = std::make_unique<ConsensusProperties>(ConsensusProperties::fromSettings(settings_));
        nodeProperties_->init();

        database_ = std::make_unique<Database>(databaseSettings(settings_));
        MigrationRunner(*database_).migrate();
        SchemaValidator::validate(*database_);
        seedWordRepo_ = std::make_unique<SeedWordRepo>(*database_);
        accountStateRepo_ = std::make_unique<AccountStateRepo>(*database_);
        promoterStateRepo_ = std::make_unique<PromoterStateRepo>(*database_);
        mainBlockRepo_ = std::make_unique<MainBlockRepo>(*database_);
        genesisBlockRepo_ = std::make_unique<GenesisBlockRepo>(*database_);

        nodeConfigurator_ = std::make_unique<NodeConfigurator>(*nodeProperties_);
        nodeConfigurator_->init();
        onShutdown("NodeConfigurator", [this] { nodeConfigurator_->destroy(); });

        databaseDataInit_ = std::make_unique<DatabaseDataInit>(*database_, *seedWordRepo_, *accountStateRepo_,
                                                               *promoterStateRepo_, *mainBlockRepo_,
                                                               *genesisBlockRepo_);
        genesisHolder_ = std::make_unique<GenesisHolder>(*databaseDataInit_, GenesisPropertyInputs::of(settings_),
                                                         *consensusProperties_, *genesisBlockRepo_);
        genesisHolder_->init();

        seedWordLookup_ = std::make_unique<SeedWordRepoLookup>(*seedWordRepo_);
        seedPhraseGenerator_ = std::make_unique<SeedPhraseGenerator>(*seedWordLookup_);
        seedCalculator_ = std::make_unique<SeedCalculator>();
        derivationKeysHelper_ = std::make_unique<DerivationKeysHelper>();
        seedPhraseValidator_ = std::make_unique<SeedPhraseValidator>(*seedWordLookup_);
        cryptoService_ = std::make_unique<CryptoService>(*seedPhraseGenerator_, *seedCalculator_,
                                                         *derivationKeysHelper_, *seedPhraseValidator_);
        nodeKeyHolder_ = std::make_unique<NodeKeyHolder>(*nodeConfigurator_, *cryptoService_);
        nodeKeyHolder_->init();

        chainSpecHolder_ = std::make_unique<ChainSpecHolder>(*consensusProperties_, *genesisHolder_);
        chainSpecHolder_->init();
    } catch (...) {
        stop();
        throw;
    }
    logger()->info("Node started: network {}, node key {}, genesis hash {}", consensusProperties_->getNetworkId(),
                   nodeKeyHolder_->getPublicKeyAsHexString(), genesisHolder_->genesisHash());
}

void NodeRuntime::stop() noexcept {
    if (!started_) return;
    started_ = false;
    while (!shutdown_.empty()) {
        auto [name, operation] = std::move(shutdown_.back());
        shutdown_.pop_back();
        try {
            operation();
        } catch (const std::exception& e) {
            logger()->error("Shutdown of {} failed: {}", name, e.what());
        } catch (...) {
            logger()->error("Shutdown of {} failed", name);
        }
    }
    release();
}

void NodeRuntime::release() noexcept {
    // Reverse creation order; the database closes last.
    chainSpecHolder_.reset();
    nodeKeyHolder_.reset();
    cryptoService_.reset();
    seedPhraseValidator_.reset();
    derivationKeysHelper_.reset();
    seedCalculator_.reset();
    seedPhraseGenerator_.reset();
    seedWordLookup_.reset();
    genesisHolder_.reset();
    databaseDataInit_.reset();
    nodeConfigurator_.reset();
    genesisBlockRepo_.reset();
    mainBlockRepo_.reset();
    promoterStateRepo_.reset();
    accountStateRepo_.reset();
    seedWordRepo_.reset();
    database_.reset();
    consensusProperties_.reset();
    nodeProperties_.reset();
}

const GenesisHolder& NodeRuntime::genesisHolder() const { return require(genesisHolder_, "GenesisHolder"); }
const ChainSpecHolder& NodeRuntime::chainSpecHolder() const { return require(chainSpecHolder_, "ChainSpecHolder"); }
const NodeKeyHolder& NodeRuntime::nodeKeyHolder() const { return require(nodeKeyHolder_, "NodeKeyHolder"); }

}  // namespace velmora
