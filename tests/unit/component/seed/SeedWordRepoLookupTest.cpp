/*
 * Runs phrase generation and validation on a word list read from a database table instead of the
 * built-in one. A test either fills the table with the built-in words or leaves it empty. The
 * lookup goes through the fixture's repository, which exists only after the schema has been
 * migrated.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/DbFixture.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/component/seed/SeedWordRepoLookup.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/validation/SeedPhraseValidator.h"

namespace velmora {
namespace {

// Gives as many copies of one byte as asked for, so the phrase is known in advance.
class FixedEntropy : public EntropySource {
public:
    explicit FixedEntropy(uint8_t fill) : fill_(fill) {}
    Bytes draw(std::size_t count) const override { return Bytes(count, fill_); }

private:
    uint8_t fill_;
};

class SeedWordRepoLookupTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // A skip in the base only ends the base's SetUp, so this one has to return as well before
        // it touches the database.
        if (IsSkipped()) return;
        migrate();
        repo = std::make_unique<SeedWordRepo>(db());
    }

    // Stores every word under its position in the built-in list, which is the index the lookup
    // must return, all in one transaction.
    void storeList() {
        db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
            const auto& words = SeedWordList::instance().words();
            for (std::size_t i = 0; i < words.size(); ++i) {
                SeedWord word(static_cast<int32_t>(i), words[i]);
                repo->save(word);
            }
        });
    }

    std::unique_ptr<SeedWordRepo> repo;
};

TEST_P(SeedWordRepoLookupTest, StoredListServesGenerationAndValidation) {
    storeList();
    const SeedWordRepoLookup lookup(*repo);
    EXPECT_EQ(lookup.findValueByIndex(0), "abandon");
    EXPECT_EQ(lookup.findValueByIndex(2047), "zoo");
    EXPECT_EQ(lookup.findIndexByValue("zoo"), 2047);
    // The lookup is case-sensitive on each database, whatever its default text comparison.
    EXPECT_EQ(lookup.findIndexByValue("Zoo"), std::nullopt);

    const FixedEntropy ones(0xFF);
    const std::string phrase = SeedPhraseGenerator(lookup, ones).createSeedPhrase(PhraseLength::TWELVE);
    EXPECT_EQ(phrase, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
    const SeedPhraseValidator validator(lookup);
    EXPECT_TRUE(validator.isValid(phrase));
    // The twelfth word carries the checksum bits: for all-ones entropy it is "wrong", so a twelfth
    // "zoo" does not pass.
    EXPECT_FALSE(validator.isValid("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo"));
}

TEST_P(SeedWordRepoLookupTest, EmptyTableFailsGenerationAndRefusesEveryPhrase) {
    const SeedWordRepoLookup lookup(*repo);
    const FixedEntropy zeros(0x00);
    // The two users of an empty table differ: generation throws a database exception, while
    // validation just answers false.
    EXPECT_THROW(SeedPhraseGenerator(lookup, zeros).createSeedPhrase(PhraseLength::TWELVE), DatabaseException);
    EXPECT_FALSE(SeedPhraseValidator(lookup).isValid(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"));
}

// Runs the tests above once for each database the macro supplies.
VELMORA_INSTANTIATE_DB_TEST(SeedWordRepoLookupTest);

}  // namespace
}  // namespace velmora
