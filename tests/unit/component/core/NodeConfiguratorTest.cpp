/*
 * Exercises the life of a node's config.json: init creates it or reads and validates it, setters
 * and updateData change the record and rewrite the file, and destroy writes it a last time. The
 * fixture gives each test a temporary folder, and the tests compare the file's bytes, its mode and
 * the folder's entries with what the configurator reports. kNewFile is the text of a fresh record,
 * from which most variants are derived by replacing one field.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The accepted secrets end just below this value: it is refused itself, while kOrderMinusOne, one
// less, is the highest one the tests expect to pass.
const std::string kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string kOrderMinusOne = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

// The layout is compared byte for byte, so the key order, the space on both sides of each colon
// and the missing newline at the end all matter.
const std::string kNewFile =
    "{\n"
    "  \"externalPort\" : 9199,\n"
    "  \"externalHost\" : \"\",\n"
    "  \"secret\" : \"\",\n"
    "  \"mode\" : \"FULL\",\n"
    "  \"walletSeedPhrase\" : \"\",\n"
    "  \"nodePublicKey\" : \"\",\n"
    "  \"nodePrivateKey\" : \"\",\n"
    "  \"walletPublicKey\" : \"\",\n"
    "  \"walletPrivateKey\" : \"\",\n"
    "  \"walletAddress\" : \"\"\n"
    "}";

class NodeConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-nodeconfig-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the buffer it is given, so pattern holds
        // the real folder name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "config.json";
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full access again, since remove_all can't empty a folder it may not
        // write to. Errors go to ec, so the cleanup doesn't throw.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    void writeFile(const std::string& content) const {
        // Binary mode keeps the bytes as given, which the byte for byte comparisons rely on.
        std::ofstream out(path_, std::ios::binary);
        out << content;
    }
    std::string readFile() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    unsigned mode() const {
        struct stat st {};
        EXPECT_EQ(::stat(path_.c_str(), &st), 0);
        // Masks out the file type and the special bits, leaving the nine permission bits that 0600
        // and 0644 describe.
        return st.st_mode & 0777;
    }
    std::vector<std::string> dirEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        return names;
    }
    // A file with a field changed from the new-record text.
    static std::string replaced(const std::string& from, const std::string& to) {
        std::string text = kNewFile;
        // Only the first occurrence is replaced. The text must be present: otherwise find returns
        // npos and replace throws std::out_of_range.
        text.replace(text.find(from), from.size(), to);
        return text;
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(NodeConfiguratorTest, FirstStartCreatesTheFileByteForByteWithMode0600) {
    const mode_t previous = ::umask(0);  // a permissive umask must not widen the mode
    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    ::umask(previous);
    EXPECT_EQ(readFile(), kNewFile);
    EXPECT_EQ(mode(), 0600u);
    // The comparison covers the whole folder, so it also holds the write to leaving nothing else
    // beside the file.
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"config.json"});  // no temporary file left
    EXPECT_EQ(configurator.getConfig(), NodeConfig(9199));
    EXPECT_EQ(configurator.getConfig().getMode(), SyncMode::FULL);
}

TEST_F(NodeConfiguratorTest, CreatedFromTheNodeSettings) {
    const NodeProperties props =
        NodeProperties::fromSettings(Settings::load({"--node.config-path=" + path_.string(), "--node.port=9300"}, {}));
    NodeConfigurator configurator(props);
    configurator.init();
    EXPECT_EQ(configurator.getConfig().getExternalPort(), 9300);
    // The port from the settings ends up in the new file, which otherwise equals the default text.
    EXPECT_EQ(readFile(), replaced("9199", "9300"));
}

TEST_F(NodeConfiguratorTest, AnExistingFileIsReadAndKeepsItsPort) {
    writeFile(kNewFile);
    ::chmod(path_.c_str(), 0644);
    // The port passed here differs from the one in the file, so reading 9199 below shows that the
    // file wins and the argument serves only a new record.
    NodeConfigurator configurator(path_, 9300);
    configurator.init();
    EXPECT_EQ(configurator.getConfig().getExternalPort(), 9199);
    EXPECT_EQ(mode(), 0644u);  // a successful read does not rewrite
    configurator.setMode(SyncMode::LIGHT);
    EXPECT_EQ(readFile(), replaced("\"FULL\"", "\"LIGHT\""));
    EXPECT_EQ(mode(), 0600u);  // every rewrite makes it private
}

TEST_F(NodeConfiguratorTest, MissingKeysTakeNewRecordValuesButThePortReadsZero) {
    writeFile("{ \"secret\" : \"\", \"walletAddress\" : null }");
    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    const NodeConfig c = configurator.getConfig();
    EXPECT_EQ(c.getExternalPort(), 0);
    EXPECT_EQ(c.getMode(), SyncMode::FULL);
    EXPECT_EQ(c.getWalletSeedPhrase(), "");
    // An explicit null is kept apart from a missing key: the address stays empty as an optional,
    // while the absent phrase above reads as "".
    EXPECT_EQ(c.getWalletAddress(), std::nullopt);
    // destroy writes the full record, so the two keys in the file grow to all ten. The port is
    // written as 0, not as the constructor's 9199.
    configurator.destroy();
    std::string expected = replaced("\"walletAddress\" : \"\"", "\"walletAddress\" : null");
    expected.replace(expected.find("9199"), 4, "0");
    EXPECT_EQ(readFile(), expected);
}

TEST_F(NodeConfiguratorTest, InvalidFilesStopTheStartAndAreLeftUntouched) {
    // Each entry breaks one rule: no object at all, an unknown or wrongly cased mode, an extra or
    // repeated key, null or a wrong type, or text after the object. 2147483648 is one more than a
    // signed 32-bit integer can hold.
    const std::string invalid[] = {
        "",
        "   ",
        "not json",
        "[]",
        replaced("\"FULL\"", "\"SLOW\""),
        replaced("\"FULL\"", "\"full\""),
        replaced("\"walletAddress\" : \"\"", "\"walletAddress\" : \"\",\n  \"extra\" : 1"),
        replaced("\"externalHost\" : \"\"", "\"externalHost\" : null"),
        replaced("\"secret\" : \"\"", "\"secret\" : null"),
        replaced("\"FULL\"", "null"),
        replaced("9199", "\"9199\""),
        replaced("9199", "9199.5"),
        replaced("9199", "2147483648"),
        replaced("\"walletSeedPhrase\" : \"\"", "\"walletSeedPhrase\" : 12"),
        replaced("\"externalHost\" : \"\"", "\"externalHost\" : \"\",\n  \"externalHost\" : \"x\""),
        "{\"externalPort\" : 1} trailing",
    };
    for (const std::string& content : invalid) {
        SCOPED_TRACE(content);
        writeFile(content);
        ::chmod(path_.c_str(), 0644);
        NodeConfigurator configurator(path_, 9199);
        try {
            configurator.init();
            ADD_FAILURE() << "accepted";
        } catch (const NodeConfigException& e) {
            // The error must name the file, so that an operator can tell which one to mend.
            EXPECT_NE(std::string(e.what()).find(path_.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(readFile(), content);
        // The mode was set to 0644 before init and a rewrite would make it 0600, so this also
        // catches a rewrite with identical content.
        EXPECT_EQ(mode(), 0644u);
    }
}

TEST_F(NodeConfiguratorTest, UnusableSecretsStopTheStartWithoutShowingTheValue) {
    // What counts is the number, not the length of the text: leading zero bytes are allowed, so
    // "00" before a valid 32-byte value passes, while "01" before 32 zero bytes needs 33 bytes and
    // fails. Zero is refused, yet an empty text passes as no secret set.
    const struct {
        std::string secret;
        bool usable;
    } cases[] = {
        {"", true},
        {"01", true},
        {kOrderMinusOne, true},
        {"00" + kOrderMinusOne, true},  // 33 bytes, 32 of them significant
        {"0", false},
        {std::string(64, '0'), false},
        {"  ", false},  // present but decodes to nothing
        {kOrder, false},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
        {"01" + std::string(64, '0'), false},  // 33 significant bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        EXPECT_EQ(NodeConfigurator::isUsableSecret(c.secret), c.usable);
        writeFile(replaced("\"secret\" : \"\"", "\"secret\" : \"" + c.secret + "\""));
        NodeConfigurator configurator(path_, 9199);
        if (c.usable) {
            EXPECT_NO_THROW(configurator.init());
            // The secret is kept as written; the leading "00" of the 33-byte case is not stripped.
            EXPECT_EQ(configurator.getConfig().getSecret(), c.secret);
            continue;
        }
        try {
            configurator.init();
            ADD_FAILURE() << "accepted";
        } catch (const NodeConfigException& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path_.string()), std::string::npos);
            EXPECT_NE(message.find("\"secret\""), std::string::npos);
            // A short value such as "0" or two spaces could turn up in the path or the wording by
            // chance, so only longer secrets are searched for.
            if (c.secret.size() > 4) {
                EXPECT_EQ(message.find(c.secret), std::string::npos);
            }
        }
    }
}

TEST_F(NodeConfiguratorTest, ExternalHostAndPortAreReadOnlyWhenTheSettersWouldStoreThem) {
    std::string longHost;
    while (longHost.size() < 254) longHost += "abcdefgh.";
    // The loop stops at 261 characters, 29 groups of nine, and this cuts them to 254. The final x
    // makes sure the name doesn't end in a dot, so its length is the only thing wrong with it.
    longHost.resize(254);
    longHost.back() = 'x';
    const struct {
        std::string from, to;
        bool accepted;
    } cases[] = {
        {"9199", "1", true},
        {"9199", "65535", true},
        {"9199", "0", true},  // what a file without the key reads as, and is rewritten with
        {"9199", "65536", false},
        {"9199", "-1", false},
        {"9199", "-2147483648", false},
        {"\"externalHost\" : \"\"", "\"externalHost\" : \"node.example.org\"", true},
        {"\"externalHost\" : \"\"", "\"externalHost\" : \"2001:db8::1\"", true},
        {"\"externalHost\" : \"\"", "\"externalHost\" : \"" + longHost + "\"", false},
        {"\"externalHost\" : \"\"", "\"externalHost\" : \"bad host\"", false},
        {"\"externalHost\" : \"\"", "\"externalHost\" : \"host:9190\"", false},
        {"\"externalHost\" : \"\"", "\"externalHost\" : \"a\\nb\"", false},
        {"\"externalHost\" : \"\"", "\"externalHost\" : \"256.1.1.1\"", false},
    };
    for (const auto& c : cases) {
        const std::string content = replaced(c.from, c.to);
        SCOPED_TRACE(content);
        writeFile(content);
        NodeConfigurator configurator(path_, 9300);
        if (c.accepted) {
            EXPECT_NO_THROW(configurator.init());
            // The constructor was given 9300, so equality with the directly parsed content shows
            // that nothing from the argument slipped into the record.
            EXPECT_EQ(configurator.getConfig(), NodeConfig::fromJson(content));
            continue;
        }
        try {
            configurator.init();
            ADD_FAILURE() << "accepted";
        } catch (const NodeConfigException& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path_.string()), std::string::npos) << message;
            const std::string key = c.from == "9199" ? "\"externalPort\"" : "\"externalHost\"";
            EXPECT_NE(message.find(key), std::string::npos) << message;
            if (key == "\"externalHost\"") {
                // Skips the " : " and the opening quote and takes up to eight characters of the
                // host, for example "host:919" from "host:9190". The message may name the key but
                // must not repeat the refused value.
                EXPECT_EQ(message.find(c.to.substr(c.to.rfind(" : ") + 4, 8)), std::string::npos) << message;
            }
        }
        EXPECT_EQ(readFile(), content);  // left untouched
    }
}

TEST_F(NodeConfiguratorTest, UpdateDataWritesTheKeysOnceAndKeepsTheRest) {
    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    ASSERT_TRUE(configurator.setExternalHost("node.example.org"));
    // The arguments are phrase, node private key, node public key, wallet public key, wallet
    // private key, secret and address. The node pair starts with the private key and the wallet
    // pair with the public one; as all are strings, a swap would compile, so each value here is
    // distinct.
    configurator.updateData("w1 w2 \"q\" \\ \n", "aa", "02bb", "03cc", "dd", kOrderMinusOne, "0xEe");
    const NodeConfig c = configurator.getConfig();
    EXPECT_EQ(c.getExternalPort(), 9199);
    EXPECT_EQ(c.getExternalHost(), "node.example.org");
    EXPECT_EQ(c.getMode(), SyncMode::FULL);
    EXPECT_EQ(readFile(),
              "{\n"
              "  \"externalPort\" : 9199,\n"
              "  \"externalHost\" : \"node.example.org\",\n"
              "  \"secret\" : \"" +
                  kOrderMinusOne +
                  "\",\n"
                  "  \"mode\" : \"FULL\",\n"
                  "  \"walletSeedPhrase\" : \"w1 w2 \\\"q\\\" \\\\ \\n\",\n"
                  "  \"nodePublicKey\" : \"02bb\",\n"
                  "  \"nodePrivateKey\" : \"aa\",\n"
                  "  \"walletPublicKey\" : \"03cc\",\n"
                  "  \"walletPrivateKey\" : \"dd\",\n"
                  "  \"walletAddress\" : \"0xEe\"\n"
                  "}");
    // What was written reads back as the same record.
    NodeConfigurator again(path_, 1);
    // The port 1 given to this second configurator would show up in the comparison if the file
    // weren't read.
    again.init();
    EXPECT_EQ(again.getConfig(), c);
    EXPECT_EQ(std::hash<NodeConfig>{}(again.getConfig()), std::hash<NodeConfig>{}(c));
    // The secret is checked before the record changes: after the throw it still equals c, with
    // none of the other new values taken over.
    EXPECT_THROW(configurator.updateData("p", "a", "b", "c", "d", kOrder, "e"), NodeConfigException);
    EXPECT_EQ(configurator.getConfig(), c);
}

TEST_F(NodeConfiguratorTest, TextFormLeavesOutSecretsKeysAndThePhrase) {
    // Every withheld field gets a recognizable value, so a leak would break the exact comparison.
    // An empty text prints as nothing, a missing address as null.
    NodeConfig c(9199);
    c.setSecret("s3cret");
    c.setNodePrivateKey("npriv");
    c.setWalletPrivateKey("wpriv");
    c.setWalletSeedPhrase("seed words");
    c.setNodePublicKey("02pub");
    c.setWalletAddress(std::nullopt);
    const std::string text = c.toString();
    EXPECT_EQ(text,
              "NodeConfig(externalPort=9199, externalHost=, mode=FULL, nodePublicKey=02pub, walletPublicKey=, "
              "walletAddress=null)");
}

TEST_F(NodeConfiguratorTest, SetModeRewritesEvenWhenUnchanged) {
    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    // With the file gone, its return proves that setMode wrote it although the mode was already
    // FULL.
    fs::remove(path_);
    configurator.setMode(SyncMode::FULL);
    EXPECT_EQ(readFile(), kNewFile);
}

TEST_F(NodeConfiguratorTest, OnlyHostNamesAndIpLiteralsAreStoredAsExternalHost) {
    // The last name has labels of exactly 63 characters, the longest accepted; a single label of
    // 64 is among the refused ones below.
    for (const std::string& host :
         std::vector<std::string>{"node.example.org", "localhost", "a-b.c1", "10.0.0.7", "::1", "2001:db8::1",
                                  "xn--bcher-kva.example", std::string(63, 'a') + "." + std::string(63, 'b')}) {
        EXPECT_TRUE(NodeConfigurator::isValidExternalHost(host)) << host;
    }
    std::string long254;
    while (long254.size() < 254) long254 += "abcdefgh.";
    long254.resize(254);
    long254.back() = 'x';
    for (const std::string& host :
         std::vector<std::string>{"", " ", "bad host", "-a.org", "a-.org", "a..b", "a.", ".a", "256.1.1.1", "1.2.3",
                                  "[::1]", "host:9190", "ex_ample.org", "a\nb", "fe80::1%eth0", std::string(64, 'a'),
                                  long254, std::string("a\0b", 3), "caf\xc3\xa9.org"}) {
        EXPECT_FALSE(NodeConfigurator::isValidExternalHost(host)) << host;
    }

    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    // A refused host makes the setter return false, and both the record and the file stay as they
    // were.
    EXPECT_FALSE(configurator.setExternalHost("evil\"host"));
    EXPECT_EQ(configurator.getConfig().getExternalHost(), "");
    EXPECT_EQ(readFile(), kNewFile);
    EXPECT_TRUE(configurator.setExternalHost("203.0.113.5"));
    EXPECT_EQ(readFile(), replaced("\"externalHost\" : \"\"", "\"externalHost\" : \"203.0.113.5\""));
}

// A kill between the temporary file and its rename leaves the temporary behind, the secret in it.
TEST_F(NodeConfiguratorTest, TemporariesLeftByAKilledWriteAreRemovedAtStart) {
    // A leftover is recognized by a dot, the file's own name, ".tmp-" and exactly six characters.
    // The names in kept each miss one part: "short" has five characters, "a1B2c3d" seven, one
    // belongs to another file and one lacks the leading dot.
    const std::vector<std::string> stale = {".config.json.tmp-a1B2c3", ".config.json.tmp-XXXXXX"};
    const std::vector<std::string> kept = {".config.json.tmp-short", ".other.json.tmp-a1B2c3", "config.json.tmp-a1B2c3",
                                           ".config.json.tmp-a1B2c3d"};
    for (const auto& name : stale) std::ofstream(dir_ / name) << "{\"secret\" : \"01\"}";
    for (const auto& name : kept) std::ofstream(dir_ / name) << "x";
    // "folder" has six characters, so the name fits the pattern; it must survive because it is a
    // directory, not a file.
    fs::create_directory(dir_ / ".config.json.tmp-folder");

    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    auto names = dirEntries();
    // directory_iterator returns entries in no defined order, so both lists are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.push_back("config.json");
    expected.push_back(".config.json.tmp-folder");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(NodeConfiguratorTest, WriteFailures) {
    // No folder: the start stops.
    NodeConfigurator missing(dir_ / "absent" / "config.json", 9199);
    EXPECT_THROW(missing.init(), NodeConfigException);
    writeFile("x");
    // Here the parent of the path is a regular file, so the config can neither be read nor
    // created.
    NodeConfigurator underAFile(path_ / "config.json", 9199);
    EXPECT_THROW(underAFile.init(), NodeConfigException);
    fs::remove(path_);

    // A failed rewrite reaches the caller and the record keeps the new value; at shutdown it is only logged.
    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    fs::remove(path_);
    fs::create_directory(path_);  // the rename onto it fails, whatever the privileges
    EXPECT_THROW(configurator.setMode(SyncMode::LIGHT), NodeConfigException);
    // The record changes before the write and is not rolled back, so memory and disk differ until
    // a later write succeeds.
    EXPECT_EQ(configurator.getConfig().getMode(), SyncMode::LIGHT);
    EXPECT_NO_THROW(configurator.destroy());
    // The one entry left is the directory that stands in the file's place.
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"config.json"});  // the temporary file is gone
    fs::remove(path_);
    // With the obstacle removed, destroy writes the record kept in memory, so the LIGHT mode that
    // failed to reach the disk earlier is saved now.
    configurator.destroy();
    EXPECT_EQ(readFile(), replaced("\"FULL\"", "\"LIGHT\""));
}

TEST_F(NodeConfiguratorTest, ConcurrentRewritesNeverInterleave) {
    NodeConfigurator configurator(path_, 9199);
    configurator.init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&configurator, t] {
            for (int i = 0; i < 25; ++i) {
                // Threads 0 and 2 switch the mode while 1 and 3 set hosts such as "host1-0.org",
                // so a write built on a stale copy of the record could lose the other field's
                // change.
                if (t % 2 == 0) {
                    configurator.setMode(i % 2 == 0 ? SyncMode::LIGHT : SyncMode::FULL);
                } else {
                    configurator.setExternalHost("host" + std::to_string(t) + "-" + std::to_string(i) + ".org");
                }
                (void)configurator.getConfig();
            }
        });
    }
    for (auto& th : threads) th.join();
    NodeConfigurator reread(path_, 1);
    reread.init();
    // The file must hold the final record, so the last write to land has to carry the last change.
    // If changes and writes could overtake each other, an older state might remain on disk.
    EXPECT_EQ(reread.getConfig(), configurator.getConfig());
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace velmora
