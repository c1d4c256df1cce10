/*
 * Tests how a node settles on its genesis at start, run against a real database. The holder takes
 * the genesis from a file or from settings, compares it with the network and an optional pinned
 * hash, and then seeds an empty database or verifies the genesis stored there. Tests feed it
 * settings through a map, capture its log, and count rows to show that a refused start writes
 * nothing. The last test goes one step further: it ties the consensus settings and the genesis
 * hash together into a chain spec digest.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "support/DbFixture.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/core/genesis/GenesisMinter.h"
#include "velmora/component/core/genesis/GenesisMismatchException.h"
#include "velmora/component/core/genesis/GenesisSpecException.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/repo/BlockRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/util/ChainSpec.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::DbFixture;
using Env = std::map<std::string, std::string, std::less<>>;

// Collects what one component logs, as "level message" lines.
class LogCapture {
public:
    // Puts a logger of its own under the component's name. Tests create it before the start they
    // want to watch.
    explicit LogCapture(const std::string& name) : name_(name) {
        // The sink writes to out_ by reference, so the logger must not be used after this object
        // is gone; the destructor drops it from the registry.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        auto logger = std::make_shared<spdlog::logger>(name, sink);
        // The level comes first, so a test can search for "info ..." or "warning ..." and check
        // the level along with the text.
        logger->set_pattern("%l %v");
        // spdlog throws when a name is registered twice, so a logger already under this name has
        // to go first.
        spdlog::drop(name);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(name_); }
    std::string text() const { return out_.str(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    // Empties the collected text, so that later checks see only what a second start logs.
    void clear() { out_.str(""); }

private:
    std::string name_;
    std::ostringstream out_;
};

class GenesisHolderTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // A skip or fatal failure in the base SetUp() ends only that function. Without this check
        // the lines below would go on without a usable database.
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        words_ = std::make_unique<SeedWordRepo>(db());
        accounts_ = std::make_unique<AccountStateRepo>(db());
        promoters_ = std::make_unique<PromoterStateRepo>(db());
        mains_ = std::make_unique<MainBlockRepo>(db());
        geneses_ = std::make_unique<GenesisBlockRepo>(db());
        // Works on the same repos that the tests count rows with. It is declared after them, so it
        // is destroyed before them.
        init_ = std::make_unique<DatabaseDataInit>(db(), *words_, *accounts_, *promoters_, *mains_, *geneses_);
        dir_ = fs::temp_directory_path() / ("velmora-holder-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so the base class still cleans up if the
        // folder cannot be removed.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        DbFixture::TearDown();
    }

    std::unique_ptr<GenesisHolder> holder(const Env& env) {
        // The settings are kept in a member because the holder's lambda reads them after this
        // function has returned. A further call replaces them for the earlier holders too.
        env_ = env;
        return std::make_unique<GenesisHolder>(
            *init_,
            [this](std::string_view key) -> std::optional<std::string> {
                // The map's transparent comparison lets find() take the string_view without
                // building a string.
                const auto it = env_.find(key);
                if (it == env_.end()) return std::nullopt;
                return it->second;
            },
            consensus_, *geneses_);
    }

    // The message of a start that fails with E.
    template <class E>
    std::string failure(const Env& env) {
        // The expected type is caught first. Any other exception comes back with a prefix, so the
        // comparison fails but still shows what happened.
        try {
            holder(env)->init();
        } catch (const E& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("wrong error: ") + e.what();
        }
        return "no error";
    }

    std::string writeFile(const GenesisSpec& spec, const std::string& name = "genesis.json") {
        const fs::path path = dir_ / name;
        // The temporary stream is closed before the path is returned, so the holder finds the
        // whole file.
        std::ofstream(path) << spec.toJson().writePretty(2);
        return path.string();
    }

    // The hash of the configured genesis comes first and the one it is compared with second, be it
    // the pin or the stored genesis.
    static std::string mismatch(const std::string& configured, const std::string& label, const std::string& other) {
        return "GENESIS MISMATCH: the genesis this node is configured for (hash " + configured + ") differs from " +
               label + " (hash " + other +
               ") \u2014 this node is set up for a different chain. Fix "
               "velmora.genesis.file / velmora.genesis.* / velmora.genesis.hash, or wipe the data directory to "
               "resync from scratch, then restart.";
    }

    // The sum of seed words, accounts, main blocks and genesis blocks. Zero shows that a refused
    // start left these tables empty, and an unchanged sum that nothing was added.
    int64_t stored() const { return words_->count() + accounts_->count() + mains_->count() + geneses_->count(); }

    // The consensus settings as the embedded settings file gives them.
    ConsensusProperties consensus_ = ConsensusProperties::fromSettings(Settings::load({}, {}));
    Env env_;
    fs::path dir_;
    std::unique_ptr<SeedWordRepo> words_;
    std::unique_ptr<AccountStateRepo> accounts_;
    std::unique_ptr<PromoterStateRepo> promoters_;
    std::unique_ptr<MainBlockRepo> mains_;
    std::unique_ptr<GenesisBlockRepo> geneses_;
    std::unique_ptr<DatabaseDataInit> init_;
};

TEST_P(GenesisHolderTest, FirstStartSeedsAndTheNextOneVerifies) {
    LogCapture log("GenesisHolder");
    auto first = holder({});
    // The genesis is known only after init(), and asking earlier throws.
    EXPECT_THROW(first->genesisHash(), std::logic_error);
    first->init();
    const std::string hash = first->genesisHash();
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(first->spec().genesisBlock().hash(), hash);
    // Two calls must return the same object, not a new one each time.
    EXPECT_EQ(&first->spec(), &first->spec());
    EXPECT_TRUE(log.contains("info Genesis seeded: network velmora, 3 anchors, genesis hash " + hash)) << log.text();
    EXPECT_FALSE(log.contains("warning"));
    const int64_t rows = stored();
    // 2048 seed words, 4 accounts, 1 main block and 1 genesis block.
    EXPECT_EQ(rows, 2048 + 4 + 1 + 1);

    // Without this, the message of the first start would make the check for "seeded" fail.
    log.clear();
    auto second = holder({});
    second->init();
    EXPECT_EQ(second->genesisHash(), hash);
    EXPECT_TRUE(log.contains("info Genesis verified: network velmora, genesis hash " + hash)) << log.text();
    EXPECT_FALSE(log.contains("seeded"));
    EXPECT_EQ(stored(), rows);
}

TEST_P(GenesisHolderTest, ThePinIsComparedIgnoringCaseAndBeforeTheDatabase) {
    // resolve() works out the genesis without init() and writes nothing, so the database is still
    // empty for the wrong pin below.
    const std::string hash =
        GenesisHolder(
            *init_, [](std::string_view) { return std::optional<std::string>(); }, consensus_, *geneses_)
            .resolve()
            .genesisBlock()
            .getHash();
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    LogCapture log("GenesisHolder");
    // The blanks around the pin are cut off before the comparison, and the message shows it
    // without them.
    const std::string wrong = "  " + std::string(64, 'a') + " ";
    EXPECT_EQ(failure<GenesisMismatchException>({{"velmora.genesis.hash", wrong}}),
              mismatch(hash, "the velmora.genesis.hash pin", std::string(64, 'a')));
    // The mismatch is logged as an error as well as thrown.
    EXPECT_TRUE(log.contains("error GENESIS MISMATCH")) << log.text();
    EXPECT_EQ(stored(), 0);  // an empty database stays empty

    // The same database then takes the right pin, although it is in upper case and has a tab and
    // blanks around it.
    EXPECT_NO_THROW(holder({{"velmora.genesis.hash", " \t" + upper + "  "}})->init());
    EXPECT_EQ(geneses_->count(), 1);
}

TEST_P(GenesisHolderTest, AnotherGenesisThanTheStoredOneStopsTheStart) {
    holder({})->init();
    // The stored genesis block is the one with epoch index 1.
    const std::string storedHash = geneses_->findOneByEpochIndex(1)->getHash();
    const int64_t rows = stored();
    const Env changed{{"velmora.genesis.treasury", "50000000"}};
    // The treasury amount is part of the genesis, so changing it gives another hash.
    const std::string newHash = holder(changed)->resolve().genesisBlock().getHash();
    // If the hashes were equal, the start below would rightly succeed and the test would prove
    // nothing, so it stops here.
    ASSERT_NE(newHash, storedHash);
    EXPECT_EQ(failure<GenesisMismatchException>(changed),
              mismatch(newHash, "the genesis already stored in this node's database", storedHash));
    EXPECT_EQ(stored(), rows);
}

TEST_P(GenesisHolderTest, AGenesisFileIsTheOnlySourceWhenSet) {
    // A file minted with another signer and other anchors.
    const std::string otherSecret = std::string(63, '0') + "5";
    // One anchor and no founder, distribution or dev fund: clearly different from the default
    // genesis with its three anchors.
    const auto inputs = GenesisInputs(
        "velmora", 42, {GenesisAnchorSpec("03" + std::string(64, 'c'), "0x" + std::string(40, 'c'), "10.00000000")},
        Decimal::of(5).setScale(8), std::nullopt, std::nullopt, std::nullopt);
    const GenesisSpec spec = GenesisMinter::mint(inputs, otherSecret).spec();
    const std::string path = writeFile(spec);

    LogCapture log("GenesisHolder");
    // Settings that would change the genesis are not read; a matching secret is not mentioned.
    auto node = holder({{"velmora.genesis.file", "  " + path + "  "},
                        {"velmora.genesis.anchors", ","},
                        {"velmora.genesis.signer-secret", otherSecret}});
    node->init();
    EXPECT_EQ(node->genesisHash(), spec.genesisBlock().hash());
    EXPECT_EQ(node->spec(), spec);
    // The path was given with blanks around it, and the log names it without them.
    EXPECT_TRUE(log.contains("info Genesis from file " + path + " (network velmora, 1 anchors)")) << log.text();
    EXPECT_FALSE(log.contains("warning"));
    // One promoter, matching the single anchor in the file.
    EXPECT_EQ(promoters_->count(), 1);

    // Another secret only warns; the file's genesis is used unchanged.
    log.clear();
    // This start meets the database seeded above, so the genesis from the file must also match the
    // stored one.
    auto again = holder(
        {{"velmora.genesis.file", path}, {"velmora.genesis.signer-secret", DatabaseDataInit::GENESIS_SIGNER_SECRET}});
    again->init();
    EXPECT_EQ(again->genesisHash(), spec.genesisBlock().hash());
    EXPECT_TRUE(log.contains("warning velmora.genesis.signer-secret does not derive the signer public key named in " +
                             path + " \u2014 the file wins, the secret is ignored"))
        << log.text();
    // The warning names the setting but must not print its value.
    EXPECT_FALSE(log.contains(DatabaseDataInit::GENESIS_SIGNER_SECRET));
}

TEST_P(GenesisHolderTest, AFileOfAnotherNetworkIsRefusedBeforeAnythingElse) {
    const auto inputs = GenesisInputs(
        "othernet", 42, {GenesisAnchorSpec("03" + std::string(64, 'c'), "0x" + std::string(40, 'c'), "10")},
        Decimal::of(5).setScale(8), std::nullopt, std::nullopt, std::nullopt);
    // The file itself is well formed and properly minted; only its network is wrong.
    const std::string path = writeFile(GenesisMinter::mint(inputs, DatabaseDataInit::GENESIS_SIGNER_SECRET).spec());
    // Two things are wrong at once, the network and the pin. Getting the network's message shows
    // that it is checked first.
    EXPECT_EQ(failure<GenesisSpecException>({{"velmora.genesis.file", path}, {"velmora.genesis.hash", "wrong"}}),
              "genesis file " + path + " is for network 'othernet' but this node runs consensus.network-id 'velmora'");
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(failure<GenesisSpecException>({{"velmora.genesis.file", (dir_ / "absent.json").string()}}),
              "genesis file not found: " + (dir_ / "absent.json").string());
}

TEST_P(GenesisHolderTest, UnusableSettingsStopTheStartWithoutShowingSecrets) {
    // The length of 64 is right and only the last character is not a hex digit.
    const std::string badSecret = std::string(63, '0') + "g";
    const std::string message = failure<std::invalid_argument>({{"velmora.genesis.signer-secret", badSecret}});
    EXPECT_NE(message.find("velmora.genesis.signer-secret is not a secp256k1 private key"), std::string::npos)
        << message;
    // The message must name the setting without repeating the secret.
    EXPECT_EQ(message.find(badSecret), std::string::npos);
    // A founder address that is not hex is refused with the name of its setting.
    EXPECT_NE(failure<std::invalid_argument>({{"velmora.genesis.founder", "0xnothex"}}).find("velmora.genesis.founder"),
              std::string::npos);
    EXPECT_EQ(stored(), 0);

    // A secret of its own mints another genesis.
    auto own = holder({{"velmora.genesis.signer-secret", std::string(63, '0') + "9"}});
    // The refused starts left the database empty, so this one seeds it instead of meeting another
    // genesis.
    own->init();
    EXPECT_EQ(own->spec().signerPublicKey(), GenesisMinter::signerPublicKeyOf(std::string(63, '0') + "9"));
}

TEST_P(GenesisHolderTest, ADevFundIsAnnounced) {
    LogCapture log("GenesisHolder");
    // The setting is an address and an amount joined by a colon. The amount 250 is logged with
    // eight decimals.
    auto node = holder({{"velmora.dev-fund", "0x" + std::string(40, 'd') + ":250"}});
    node->init();
    EXPECT_TRUE(log.contains("info VELMORA_DEV_FUND: seeding 0x" + std::string(40, 'd') +
                             " with 250.00000000 (dev/testnet faucet, drawn from treasury)"))
        << log.text();
    // One account more than the 4 of a genesis without a dev fund.
    EXPECT_EQ(accounts_->count(), 5);
}

TEST_P(GenesisHolderTest, AnUnfundedGenesisAddressIsWarnedAbout) {
    // Set before the holder is built, which is handed these consensus settings.
    consensus_.setGenesisAddress("0x" + std::string(40, '1'));
    LogCapture log("GenesisHolder");
    holder({})->init();
    // The difference is only warned about; init() still completes.
    EXPECT_TRUE(
        log.contains("warning consensus.genesis-address 0x1111111111111111111111111111111111111111 differs "
                     "from the treasury address 0x0000000000000000000000000000000000000000 that the genesis "
                     "funds \u2014 fees and rewards will use an account the genesis did not fund"))
        << log.text();
}

TEST_P(GenesisHolderTest, TheChainSpecIsFixedFromTheGenesis) {
    auto genesis = holder({});
    ChainSpec spec("velmora");
    ChainSpecHolder chainSpec(consensus_, *genesis, spec);
    // There is no digest before init(), since the genesis hash goes into it.
    EXPECT_THROW(chainSpec.digest(), std::logic_error);
    // The genesis has to be settled first, because the chain spec takes its hash from it.
    genesis->init();
    chainSpec.init();
    EXPECT_EQ(spec.getNetworkId(), "velmora");
    // init() writes the genesis hash into the ChainSpec that the caller passed in.
    EXPECT_EQ(spec.getGenesisHash(), genesis->genesisHash());
    EXPECT_EQ(chainSpec.digest(), consensus_.chainSpecDigest(genesis->genesisHash()));

    // Same settings and genesis, same digest; one setting or the genesis changed, another digest.
    ChainSpec twinSpec("velmora");
    ChainSpecHolder twin(consensus_, *genesis, twinSpec);
    twin.init();
    EXPECT_EQ(twin.digest(), chainSpec.digest());
    const std::string text = consensus_.chainSpecText(genesis->genesisHash());
    // 22 separators make 23 fields: 22 settings, then the genesis hash.
    EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 22);
    // Fixes the order and the written form of the settings. Nodes compute the digest from this
    // text, so moving a field or writing a number differently would change it for an unchanged
    // chain.
    EXPECT_EQ(text.rfind("velmora|17000|21|5|100|100|12000|3000|0x0000000000000000000000000000000000000000|10|3|2000|"
                         "5|0|2100000|0.5|2000|2|5|4|1|2|",
                         0),
              0u)
        << text;
    // The last 65 characters are one separator and the 64 digits of the hash.
    EXPECT_EQ(text.substr(text.size() - 65), "|" + genesis->genesisHash());
    EXPECT_NE(consensus_.chainSpecDigest(std::string(64, 'a')), chainSpec.digest());

    using Change = void (*)(ConsensusProperties&);
    // One change for each of the 22 settings, in the order of the text. The block reward "10.00"
    // and the tail floor "0.50" equal their defaults in value and differ only in writing, which
    // shows that the digest depends on the text of an amount.
    const Change changes[] = {
        [](ConsensusProperties& p) { p.setNetworkId("other"); },
        [](ConsensusProperties& p) { p.setEpochHeight(17001); },
        [](ConsensusProperties& p) { p.setPromotersCount(22); },
        [](ConsensusProperties& p) { p.setRotatingProducerSeats(4); },
        [](ConsensusProperties& p) { p.setProducerCandidatePoolSize(99); },
        [](ConsensusProperties& p) { p.setBlockCapacity(101); },
        [](ConsensusProperties& p) { p.setTimeSlotDuration(12001); },
        [](ConsensusProperties& p) { p.setTimeSlotInterval(3001); },
        [](ConsensusProperties& p) { p.setGenesisAddress("0x" + std::string(40, '1')); },
        [](ConsensusProperties& p) { p.setRewardBlock(Decimal::parse("10.00")); },  // same value, other text
        [](ConsensusProperties& p) { p.setFeePromoterTx(Decimal::of(4)); },
        [](ConsensusProperties& p) { p.setAmountPromoterTx(Decimal::of(2001)); },
        [](ConsensusProperties& p) { p.setFeeCreateTokenTx(Decimal::of(6)); },
        [](ConsensusProperties& p) { p.setTokenActivationHeight(1); },
        [](ConsensusProperties& p) { p.setRewardHalvingPeriod(2100001); },
        [](ConsensusProperties& p) { p.setRewardTailFloor(Decimal::parse("0.50")); },
        [](ConsensusProperties& p) { p.setTreasuryFeeShareBps(2001); },
        [](ConsensusProperties& p) { p.setEquivocationBanThreshold(3); },
        [](ConsensusProperties& p) { p.setSlashReporterBounty(Decimal::of(6)); },
        [](ConsensusProperties& p) { p.setSafetyFloorValidators(5); },
        [](ConsensusProperties& p) { p.setAnchorDemotionsPerEpoch(2); },
        [](ConsensusProperties& p) { p.setValidatorProvenEpochs(3); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // Starts from a fresh copy each time, so exactly one setting differs.
        ConsensusProperties other = consensus_;
        changes[i](other);
        // Made for the changed network id. With the old one, the first change would fail as a
        // network mismatch instead of giving another digest.
        ChainSpec otherSpec(other.getNetworkId());
        ChainSpecHolder changed(other, *genesis, otherSpec);
        changed.init();
        // Counted from 1, so the number is the position of the setting in the text.
        EXPECT_NE(changed.digest(), chainSpec.digest()) << "setting " << i + 1;
    }

    ConsensusProperties noNetwork = consensus_;
    noNetwork.setNetworkId("");
    ChainSpec empty("");
    // Both sides have an empty network id, so it is the emptiness that is refused and not a
    // difference between them.
    EXPECT_THROW(ChainSpecHolder(noNetwork, *genesis, empty).init(), std::runtime_error);
    // A chain spec made for another network is not fixed from this genesis.
    ChainSpec foreign("other");
    EXPECT_THROW(ChainSpecHolder(consensus_, *genesis, foreign).init(), std::logic_error);
    // The refused init() leaves the genesis hash of the chain spec unset.
    EXPECT_FALSE(foreign.getGenesisHash().has_value());
}

// The tests above are parameterized, so they run only through this instantiation.
VELMORA_INSTANTIATE_DB_TEST(GenesisHolderTest);

}  // namespace
}  // namespace velmora
