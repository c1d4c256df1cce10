/*
 * Tests how a node comes by its key at start: it makes one from a fresh seed phrase, loads the one
 * in its config file, or refuses to start. Each test builds a Node on a config path in a folder of
 * its own, runs the configurator and then the key holder, and compares the holder's answers with
 * the file read again from disk. Entropy draws are counted to tell a newly made phrase from a
 * loaded key. The failing starts also check that the file stays as it was and that the holder
 * gives out no key.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {
namespace {

// Passes requests on to the real secure source and counts them. The counter is mutable because
// draw() is const.
class CountingEntropy : public EntropySource {
public:
    Bytes draw(std::size_t count) const override {
        ++draws;
        return EntropySource::secure().draw(count);
    }
    mutable int draws = 0;
};

// A word list in which no lookup succeeds, so a phrase cannot be put together from it.
class EmptyWords : public SeedWordLookup {
public:
    std::optional<std::string> findValueByIndex(int32_t) const override { return std::nullopt; }
    std::optional<int32_t> findIndexByValue(std::string_view) const override { return std::nullopt; }
};

// True for empty text as well, so the tests check the length separately.
bool isLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class NodeKeyHolderTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs that happen at the same time out of each
        // other's folders.
        dir = std::filesystem::temp_directory_path() / ("velmora-nodekey-" + std::to_string(::getpid()) + "-" +
                                                        testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = dir / "config.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Parses the file afresh instead of asking the configurator, so it shows what really reached
    // the disk.
    NodeConfig readFile() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return NodeConfig::fromJson(text.str());
    }

    // The stream closes when the function returns, so the text is flushed before a Node opens the
    // file.
    void writeFile(const NodeConfig& config) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << config.toJson();
    }

    // The services of one node, wired by hand. Members are built in the order they are declared,
    // and later ones take earlier ones as arguments: the generator needs entropy, crypto needs the
    // four services above it, and the holder needs the configurator and crypto. Reordering them
    // would pass on objects that are not built yet.
    struct Node {
        explicit Node(const std::filesystem::path& path, const SeedWordLookup& words = SeedWordList::instance())
            : configurator(path, 9199), generator(words, entropy), validator(words) {}
        CountingEntropy entropy;
        NodeConfigurator configurator;
        SeedPhraseGenerator generator;
        SeedCalculator calculator;
        DerivationKeysHelper helper;
        SeedPhraseValidator validator;
        CryptoService crypto{generator, calculator, helper, validator};
        NodeKeyHolder holder{configurator, crypto};

        // The configurator goes first because the holder works on its configuration. Tests of a
        // refused start call the two steps themselves to see which one throws.
        void start() {
            configurator.init();
            holder.init();
        }
    };

    std::filesystem::path dir;
    std::filesystem::path path;
};

TEST_F(NodeKeyHolderTest, FirstStartCreatesAndStoresTheKeys) {
    Node node(path);
    node.start();
    EXPECT_EQ(node.entropy.draws, 1);

    const NodeConfig stored = readFile();
    ASSERT_TRUE(stored.getWalletSeedPhrase().has_value());
    const std::string& phrase = *stored.getWalletSeedPhrase();
    // Eleven spaces separate twelve words.
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);
    EXPECT_TRUE(node.validator.isValid(phrase));

    EXPECT_EQ(stored.getSecret().size(), 64u);
    EXPECT_TRUE(isLowerHex(stored.getSecret()));
    // The same key is stored under both names.
    EXPECT_EQ(stored.getNodePrivateKey(), stored.getSecret());
    const std::string nodePublic = stored.getNodePublicKey().value();
    // A compressed public key has 33 bytes, so 66 hex digits: a prefix byte, 02 or 03 for the
    // parity of y, and 32 bytes of x.
    EXPECT_EQ(nodePublic.size(), 66u);
    EXPECT_TRUE(nodePublic.starts_with("02") || nodePublic.starts_with("03"));
    EXPECT_EQ(stored.getWalletPublicKey().value().size(), 66u);
    EXPECT_EQ(stored.getWalletPrivateKey().value().size(), 64u);
    const std::string walletAddress = stored.getWalletAddress().value();
    EXPECT_EQ(walletAddress.size(), 42u);
    EXPECT_TRUE(walletAddress.starts_with("0x"));
    EXPECT_TRUE(isLowerHex(walletAddress.substr(2)));
    EXPECT_EQ(stored.getExternalPort(), 9199);
    EXPECT_EQ(stored.getMode(), SyncMode::FULL);

    EXPECT_EQ(node.holder.getPublicKeyAsHexString(), nodePublic);
    EXPECT_EQ(ByteUtils::toHexString(node.holder.getPrivateKey()), stored.getSecret());
    EXPECT_EQ(node.configurator.getConfig(), stored);

    // The wallet is not the node key.
    EXPECT_NE(walletAddress, node.crypto.addressOf(ByteUtils::fromHexString(nodePublic)));
    EXPECT_NE(stored.getWalletPrivateKey(), stored.getNodePrivateKey());

    // Re-deriving from the stored phrase reproduces every stored key.
    const ExtendedKey root = node.crypto.getMasterKey(phrase);
    // The master key itself is the node key, while the wallet key is derived from it.
    const ExtendedKey wallet = node.crypto.defaultDerivationKey(root);
    EXPECT_EQ(ByteUtils::toHexString(root.getEcKey().getPrivate()), stored.getSecret());
    EXPECT_EQ(ByteUtils::toHexString(root.getEcKey().getPublic()), nodePublic);
    EXPECT_EQ(ByteUtils::toHexString(wallet.getEcKey().getPrivate()), stored.getWalletPrivateKey());
    EXPECT_EQ(ByteUtils::toHexString(wallet.getEcKey().getPublic()), stored.getWalletPublicKey());
    EXPECT_EQ(wallet.getEcKey().getAddress(), walletAddress);
}

TEST_F(NodeKeyHolderTest, LaterStartLoadsTheSameKeyAndDrawsNoPhrase) {
    std::string firstPublic;
    {
        // The inner scope destroys the first node before the second starts, so only the file can
        // carry the key over.
        Node first(path);
        first.start();
        firstPublic = first.holder.getPublicKeyAsHexString();
    }
    const NodeConfig before = readFile();
    Node second(path);
    second.start();
    EXPECT_EQ(second.entropy.draws, 0);
    EXPECT_EQ(second.holder.getPublicKeyAsHexString(), firstPublic);
    EXPECT_EQ(readFile(), before);
}

TEST_F(NodeKeyHolderTest, SecretAloneIsUsedAndTheOtherFieldsStayEmpty) {
    // The port differs from the 9199 that Node passes, so a file rewritten with defaults would
    // show in the last comparison.
    NodeConfig config(9300);
    const std::string secret = "4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1";
    config.setSecret(secret);
    writeFile(config);

    Node node(path);
    node.start();
    EXPECT_EQ(node.entropy.draws, 0);
    EXPECT_EQ(ByteUtils::toHexString(node.holder.getPrivateKey()), secret);
    EXPECT_EQ(node.holder.getPublicKeyAsHexString(),
              ByteUtils::toHexString(ECKey(ByteUtils::fromHexString(secret)).getPublic()));
    const NodeConfig after = node.configurator.getConfig();
    // The comparison with "" also fails for an optional without a value, so these fields must be
    // present and empty.
    EXPECT_EQ(after.getWalletSeedPhrase(), "");
    EXPECT_EQ(after.getNodePublicKey(), "");
    EXPECT_EQ(after.getWalletAddress(), "");
    EXPECT_EQ(readFile(), config);
}

TEST_F(NodeKeyHolderTest, AStoredPublicKeyOfAnotherKeyStopsTheStartWithoutShowingEitherKey) {
    const std::string secret = "4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1";
    const std::string own = ByteUtils::toHexString(ECKey(ByteUtils::fromHexString(secret)).getPublic());
    // The private key 1 gives a valid public key that differs from the node's own.
    const std::string other =
        ByteUtils::toHexString(ECKey(ByteUtils::fromHexString(std::string(63, '0') + "1")).getPublic());
    std::string upper = own;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The other point with the same x.
    const std::string flipped = (own.substr(0, 2) == "02" ? "03" : "02") + own.substr(2);
    // A stored key is compared as a whole and without regard to case, and an empty or null one
    // counts as not set. Both lengths around the right 66 digits are refused: 64, a cut key, and
    // 68, a key with a byte added.
    const struct {
        std::optional<std::string> stored;
        bool accepted;
    } cases[] = {
        {own, true},
        {upper, true},
        {"", true},
        {std::nullopt, true},
        {other, false},
        {flipped, false},
        {own.substr(0, 64), false},
        {own + "00", false},
        {"not a key", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("null"));
        // The same table drives the bare check and a full start, so the two cannot drift apart.
        EXPECT_EQ(NodeKeyHolder::belongsToKey(c.stored, own), c.accepted);
        NodeConfig config(9199);
        config.setSecret(secret);
        config.setNodePublicKey(c.stored);
        writeFile(config);
        Node node(path);
        // Reading a file with a foreign public key succeeds; the refusal comes from the holder.
        node.configurator.init();
        if (c.accepted) {
            EXPECT_NO_THROW(node.holder.init());
            EXPECT_EQ(node.holder.getPublicKeyAsHexString(), own);
            continue;
        }
        try {
            node.holder.init();
            ADD_FAILURE() << "accepted";
        } catch (const NodeConfigException& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path.string()), std::string::npos) << message;
            EXPECT_NE(message.find("\"nodePublicKey\""), std::string::npos) << message;
            // Looking for the first 16 characters also catches a shortened key in the message.
            // Dereferencing the stored value is fine here because the null case is an accepted one
            // and never gets this far.
            for (const std::string& key : {secret, own, *c.stored}) {
                EXPECT_EQ(message.find(key.substr(0, 16)), std::string::npos) << message;
            }
        }
        // A refused start leaves the holder as if init() had not run.
        EXPECT_THROW((void)node.holder.getPrivateKey(), std::logic_error);
        EXPECT_EQ(readFile(), config);  // the file is not rewritten
    }
}

TEST_F(NodeKeyHolderTest, MissingWordListStopsTheStartAndKeepsTheSecretEmpty) {
    const EmptyWords noWords;
    Node node(path, noWords);
    node.configurator.init();
    EXPECT_THROW(node.holder.init(), NotFoundException);
    // The phrase fails before anything is stored, so no half-made key is left in the file.
    EXPECT_EQ(readFile().getSecret(), "");
    EXPECT_THROW((void)node.holder.getPublicKeyAsHexString(), std::logic_error);
}

TEST_F(NodeKeyHolderTest, KeysAreUnavailableBeforeInit) {
    Node node(path);
    EXPECT_THROW((void)node.holder.getPrivateKey(), std::logic_error);
    EXPECT_THROW((void)node.holder.getPublicKeyAsHexString(), std::logic_error);
    node.start();
    // init() works once; a second call throws even after a good start.
    EXPECT_THROW(node.holder.init(), std::logic_error);
}

}  // namespace
}  // namespace velmora
