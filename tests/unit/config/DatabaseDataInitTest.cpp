/*
 * Seeds a database the way a first start does and checks what the tables hold afterwards: the seed
 * words, and the accounts, promoters and blocks of a minted genesis bundle. The fixture migrates
 * the schema and builds one repository per table; the tests call init() with a bundle and read the
 * rows back through those repositories. The result tells separately whether the words and the
 * genesis were written, since either may already be there. Row counts across all five tables show
 * that a second run or a failed one leaves nothing extra.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/DbFixture.h"
#include "support/LedgerSamples.h"
#include "velmora/component/core/genesis/GenesisMinter.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/repo/SqlSupport.h"
#include "velmora/repo/StateRepo.h"

namespace velmora {
namespace {

using test::DbFixture;

// The lookup finds no variable at all, so the inputs fall back to their defaults. The figures
// expected below, such as the treasury's balance and the three anchors, rest on those defaults.
GenesisBundle defaultBundle() {
    const auto inputs = GenesisPropertyInputs::fromEnvironment(
        [](std::string_view) { return std::optional<std::string>(); }, "velmora");
    return GenesisMinter::mint(inputs, DatabaseDataInit::GENESIS_SIGNER_SECRET);
}

class DatabaseDataInitTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // A skip or a fatal failure in the base SetUp() only returns from that function, so it has
        // to be asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        words_ = std::make_unique<SeedWordRepo>(db());
        accounts_ = std::make_unique<AccountStateRepo>(db());
        promoters_ = std::make_unique<PromoterStateRepo>(db());
        mains_ = std::make_unique<MainBlockRepo>(db());
        geneses_ = std::make_unique<GenesisBlockRepo>(db());
        // Built last because it is handed the repositories, which must exist by then and outlive
        // it; as the last member it is also destroyed first.
        init_ = std::make_unique<DatabaseDataInit>(db(), *words_, *accounts_, *promoters_, *mains_, *geneses_);
    }

    // Rows per table, in the order of the values in each Counts{...} below: words, accounts,
    // promoters, main blocks, genesis blocks.
    struct Counts {
        int64_t words, accounts, promoters, mains, geneses;
        bool operator==(const Counts&) const = default;
    };
    Counts counts() const {
        return {words_->count(), accounts_->count(), promoters_->count(), mains_->count(), geneses_->count()};
    }

    std::unique_ptr<SeedWordRepo> words_;
    std::unique_ptr<AccountStateRepo> accounts_;
    std::unique_ptr<PromoterStateRepo> promoters_;
    std::unique_ptr<MainBlockRepo> mains_;
    std::unique_ptr<GenesisBlockRepo> geneses_;
    std::unique_ptr<DatabaseDataInit> init_;
};

TEST_P(DatabaseDataInitTest, AnEmptyDatabaseReceivesTheWordsAndTheGenesis) {
    const GenesisBundle bundle = defaultBundle();
    EXPECT_EQ(init_->init(bundle), (DatabaseDataInit::Result{true, true}));
    EXPECT_EQ(counts(), (Counts{2048, 4, 3, 1, 1}));
    EXPECT_EQ(words_->findOneByIndex(0).getValue(), "abandon");
    EXPECT_EQ(words_->findOneByIndex(2047).getValue(), "zoo");
    // Every word keeps its list position and takes the ids in list order.
    const auto& list = SeedWordList::instance().words();
    const auto stored = db().inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
        std::vector<std::tuple<long long, int, std::string>> out;
        // Without "order by" SQL promises no order, and the comparison below goes by position.
        soci::rowset<soci::row> rows = s.prepare << "select id, ind, word from seed_word order by id";
        for (const auto& r : rows)
            out.emplace_back(rowread::i64(r, "id"), rowread::i32(r, "ind"), rowread::str(r, "word"));
        return out;
    });
    // Must stop the test on a mismatch, because the loop indexes stored by the size of the list.
    ASSERT_EQ(stored.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Ids count from 1 and ind from 0, so the first word has id 1 and ind 0, and the last has
        // id 2048 and ind 2047.
        EXPECT_EQ(stored[i], std::make_tuple(static_cast<long long>(i) + 1, static_cast<int>(i), list[i])) << i;
    }

    const auto treasury = accounts_->findOneByAddress(DatabaseDataInit::MAIN_ACCOUNT_ADDRESS);
    ASSERT_TRUE(treasury);
    EXPECT_EQ(std::static_pointer_cast<AccountState>(treasury)->getBalance().compareTo(Decimal::of(97'000'000)), 0);
    // Holds only while the treasury is the first account state in the bundle.
    EXPECT_EQ(treasury->getHash(), bundle.accountStates()[0].getHash());

    // The anchors' producer rows rise in anchor order.
    int64_t lastId = 0;
    for (const char* key :
         {DatabaseDataInit::FIRST_PROMOTER_MASTER_PUBLIC, DatabaseDataInit::SECOND_PROMOTER_MASTER_PUBLIC,
          DatabaseDataInit::THIRD_PROMOTER_MASTER_PUBLIC}) {
        const auto promoter = promoters_->findOneByAddress(key);
        ASSERT_TRUE(promoter) << key;
        // Since lastId starts at 0 the first id must be positive, and each later one strictly
        // greater: 1, 2, 3 passes and 1, 3, 2 fails.
        EXPECT_GT(promoter->getId(), lastId);
        lastId = promoter->getId();
    }

    const auto main = mains_->findTopByOrderByHeightAsc();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->getHeight(), 0);
    EXPECT_EQ(main->getHash(), bundle.mainBlock().getHash());
    EXPECT_EQ(main->getStateMerkleHash(), bundle.mainBlock().getStateMerkleHash());
    const auto genesis = geneses_->findOneByEpochIndex(1);
    ASSERT_TRUE(genesis);
    EXPECT_EQ(genesis->getHash(), bundle.genesisBlock().getHash());
    EXPECT_EQ(genesis->getSignature(), bundle.genesisBlock().getSignature());
    EXPECT_EQ(genesis->getActivePromoters(), bundle.genesisBlock().getActivePromoters());
    EXPECT_EQ(genesis->getActiveAnchorCount(), 3);
    // The bundle itself stays as minted.
    EXPECT_EQ(bundle.genesisBlock().getId(), 0);
}

TEST_P(DatabaseDataInitTest, ASeededDatabaseIsLeftAsItIs) {
    const GenesisBundle bundle = defaultBundle();
    init_->init(bundle);
    const Counts before = counts();
    const auto genesisId = geneses_->findOneByEpochIndex(1)->getId();
    EXPECT_EQ(init_->init(bundle), (DatabaseDataInit::Result{false, false}));
    EXPECT_EQ(counts(), before);
    // Equal counts alone would not notice a genesis that was deleted and written again; a kept id
    // speaks for the same row.
    EXPECT_EQ(geneses_->findOneByEpochIndex(1)->getId(), genesisId);
}

TEST_P(DatabaseDataInitTest, WordsWithoutAGenesisStillReceiveTheGenesis) {
    // Writes the words alone in a transaction of their own, which leaves a database with words and
    // no genesis. init() must then decide on each half by itself.
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { init_->generateSeedWordData(); });
    EXPECT_EQ(init_->init(defaultBundle()), (DatabaseDataInit::Result{false, true}));
    EXPECT_EQ(counts(), (Counts{2048, 4, 3, 1, 1}));
}

TEST_P(DatabaseDataInitTest, AFailureWhileSavingTheGenesisBlockLeavesNothingBehind) {
    // A block of another epoch already holds height 1, so the epoch-1 block's row is refused last of all.
    auto blocker = test::sampleGenesisBlock(1, 7, "blocker");
    geneses_->save(*blocker);
    EXPECT_ANY_THROW(init_->init(defaultBundle()));
    // Words, accounts, promoters and the main block were written before the refusal, and all are
    // gone again, so init() works as one transaction. The one genesis row left is the blocker.
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 1}));
    EXPECT_FALSE(geneses_->findOneByEpochIndex(1));
}

// Tests written with TEST_P run only once their suite is instantiated.
VELMORA_INSTANTIATE_DB_TEST(DatabaseDataInitTest);

}  // namespace
}  // namespace velmora
