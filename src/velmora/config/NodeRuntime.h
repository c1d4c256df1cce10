#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/property/Settings.h"

namespace velmora {

class AccountStateRepo;
class ChainSpecHolder;
class ConsensusProperties;
class CryptoService;
class Database;
class DatabaseDataInit;
class DerivationKeysHelper;
class GenesisBlockRepo;
class GenesisHolder;
class MainBlockRepo;
class NodeConfigurator;
class NodeKeyHolder;
class NodeProperties;
class PromoterStateRepo;
class SeedCalculator;
class SeedPhraseGenerator;
class SeedPhraseValidator;
class SeedWordRepo;
class SeedWordRepoLookup;

// The node's components, created in dependency order with their start-up operations run in that order, and
// their shutdown operations run in reverse; the database closes last. Used by one thread: the process entry.
class NodeRuntime {
public:
    explicit NodeRuntime(Settings settings);
    ~NodeRuntime();  // stops what is still running
    NodeRuntime(const NodeRuntime&) = delete;
    NodeRuntime& operator=(const NodeRuntime&) = delete;

    // Creates and starts every component. On failure, stops what had started and passes the error on.
    void start();
    // Runs the shutdown operations in reverse order, then closes the components, the database last. A failing
    // shutdown operation is logged and the others still run. Idempotent.
    void stop() noexcept;

    const Settings& settings() const { return settings_; }
    // Valid after start().
    const GenesisHolder& genesisHolder() const;
    const ChainSpecHolder& chainSpecHolder() const;
    const NodeKeyHolder& nodeKeyHolder() const;

private:
    void onShutdown(std::string name, std::function<void()> operation);
    void release() noexcept;

    Settings settings_;
    std::vector<std::pair<std::string, std::function<void()>>> shutdown_;  // in start-up order
    bool started_ = false;

    // Declared in creation order: destruction runs in reverse, the database after everything that uses it.
    std::unique_ptr<NodeProperties> nodeProperties_;
    std::unique_ptr<ConsensusProperties> consensusProperties_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<SeedWordRepo> seedWordRepo_;
    std::unique_ptr<AccountStateRepo> accountStateRepo_;
    std::unique_ptr<PromoterStateRepo> promoterStateRepo_;
    std::unique_ptr<MainBlockRepo> mainBlockRepo_;
    std::unique_ptr<GenesisBlockRepo> genesisBlockRepo_;
    std::unique_ptr<NodeConfigurator> nodeConfigurator_;
    std::unique_ptr<DatabaseDataInit> databaseDataInit_;
    std::unique_ptr<GenesisHolder> genesisHolder_;
    std::unique_ptr<SeedWordRepoLookup> seedWordLookup_;
    std::unique_ptr<SeedPhraseGenerator> seedPhraseGenerator_;
    std::unique_ptr<SeedCalculator> seedCalculator_;
    std::unique_ptr<DerivationKeysHelper> derivationKeysHelper_;
    std::unique_ptr<SeedPhraseValidator> seedPhraseValidator_;
    std::unique_ptr<CryptoService> cryptoService_;
    std::unique_ptr<NodeKeyHolder> nodeKeyHolder_;
    std::unique_ptr<ChainSpecHolder> chainSpecHolder_;
};

}  // namespace velmora
