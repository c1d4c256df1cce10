/*
 * Seeds the database with the word list and the genesis, and can be called again without writing
 * either twice. init() opens one transaction, tests the two conditions separately and calls
 * generateSeedWordData() and storeGenesis() for what is lacking; these open no transaction
 * themselves. store() takes the same path and drops the result.
 */
#include "velmora/config/DatabaseDataInit.h"

#include <memory>
#include <vector>

#include "velmora/component/core/genesis/GenesisBundle.h"
#include "velmora/db/Database.h"
#include "velmora/entity/SeedWord.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/repo/StateRepo.h"

namespace velmora {

DatabaseDataInit::DatabaseDataInit(Database& db, const SeedWordRepo& seedWordRepo,
                                   const AccountStateRepo& accountStateRepo, const PromoterStateRepo& promoterStateRepo,
                                   const MainBlockRepo& mainBlockRepo, const GenesisBlockRepo& genesisBlockRepo)
    : db_(db),
      seedWordRepo_(seedWordRepo),
      accountStateRepo_(accountStateRepo),
      promoterStateRepo_(promoterStateRepo),
      mainBlockRepo_(mainBlockRepo),
      genesisBlockRepo_(genesisBlockRepo) {}

void DatabaseDataInit::store(const GenesisBundle& bundle) const { init(bundle); }

DatabaseDataInit::Result DatabaseDataInit::init(const GenesisBundle& bundle) const {
    return db_.inTransaction(TxMode::REQUIRES_NEW, [&](soci::session&) {
        Result result;
        // Each part on its own condition, so that a database holding the words but no genesis still
        // receives its genesis.
        if (seedWordRepo_.count() == 0) {
            generateSeedWordData();
            result.seedWordsStored = true;
        }
        // Only presence is tested: a stored epoch-1 genesis stays as it is even when the bundle
        // differs, and the difference is not reported here.
        if (!genesisBlockRepo_.findOneByEpochIndex(GENESIS_EPOCH_INDEX)) {
            storeGenesis(bundle);
            result.genesisStored = true;
        }
        return result;
    });
}

void DatabaseDataInit::generateSeedWordData() const {
    const auto& words = SeedWordList::instance().words();
    std::vector<SeedWord> rows;
    rows.reserve(words.size());
    // The position in the list becomes the row's index, words[0] getting 0 and words[2047] getting
    // 2047, so reordering the list would change what an index means.
    for (std::size_t i = 0; i < words.size(); ++i) rows.emplace_back(static_cast<int32_t>(i), words[i]);
    seedWordRepo_.saveAll(rows);
}

void DatabaseDataInit::storeGenesis(const GenesisBundle& bundle) const {
    // The bundle stays as minted; the saved copies take the row ids.
    std::vector<StateRepo::Ptr> accounts;
    for (const AccountState& state : bundle.accountStates()) accounts.push_back(std::make_shared<AccountState>(state));
    accountStateRepo_.saveAll(accounts);
    std::vector<StateRepo::Ptr> promoters;
    for (const PromoterState& state : bundle.promoterStates())
        promoters.push_back(std::make_shared<PromoterState>(state));
    promoterStateRepo_.saveAll(promoters);
    MainBlock mainBlock(bundle.mainBlock());
    mainBlockRepo_.save(mainBlock);
    GenesisBlock genesisBlock(bundle.genesisBlock());
    // This is the row init() looks for, so its presence stands for the whole genesis; the shared
    // transaction keeps it from being committed without the states and the main block.
    genesisBlockRepo_.save(genesisBlock);
}

}  // namespace velmora
