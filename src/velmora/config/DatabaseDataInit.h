#pragma once

#include "velmora/component/core/genesis/GenesisDefaults.h"
#include "velmora/component/core/genesis/GenesisStore.h"

namespace velmora {

class Database;
class GenesisBundle;
class SeedWordRepo;
class AccountStateRepo;
class PromoterStateRepo;
class MainBlockRepo;
class GenesisBlockRepo;

// Fills an empty database with what every node needs first: the seed-word list and the minted genesis
// (account and producer states, the height-0 main block, the epoch-1 genesis block), in one transaction.
// Also carries the built-in genesis defaults. The collaborators must outlive it.
class DatabaseDataInit : public GenesisDefaults, public GenesisStore {
public:
    // What one call stored.
    struct Result {
        bool seedWordsStored = false;
        bool genesisStored = false;
        bool operator==(const Result&) const = default;
    };

    DatabaseDataInit(Database& db, const SeedWordRepo& seedWordRepo, const AccountStateRepo& accountStateRepo,
                     const PromoterStateRepo& promoterStateRepo, const MainBlockRepo& mainBlockRepo,
                     const GenesisBlockRepo& genesisBlockRepo);

    // In one transaction of its own: the word list when the seed-word table is empty, and the bundle's
    // states and blocks when no epoch-1 genesis block is stored. Any error rolls back everything the call
    // wrote and passes on.
    Result init(const GenesisBundle& bundle) const;
    // As init, for the genesis holder.
    void store(const GenesisBundle& bundle) const override;
    // Saves the 2,048 words, index 0 to 2047, in the caller's transaction.
    void generateSeedWordData() const;

private:
    void storeGenesis(const GenesisBundle& bundle) const;

    Database& db_;
    const SeedWordRepo& seedWordRepo_;
    const AccountStateRepo& accountStateRepo_;
    const PromoterStateRepo& promoterStateRepo_;
    const MainBlockRepo& mainBlockRepo_;
    const GenesisBlockRepo& genesisBlockRepo_;
};

}  // namespace velmora
