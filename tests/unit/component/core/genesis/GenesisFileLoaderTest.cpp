/*
 * Tests reading a genesis specification from a JSON file. A minted specification serves as the
 * good sample: it is written out, read back and compared, and altered copies of its JSON give the
 * variants and the broken files. The loader judges only whether the file can be read and has the
 * right shape, so unusual versions, networks and anchor lists pass. Refusals are compared by
 * message, because a missing file and a malformed one raise the same exception type and each must
 * name the path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "velmora/component/core/genesis/GenesisFileLoader.h"
#include "velmora/component/core/genesis/GenesisMinter.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/component/core/genesis/GenesisSpecException.h"
#include "velmora/config/DatabaseDataInit.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Answers only the founder key and leaves every other setting unset. The sample so has one
// optional allocation that is filled in, next to others that are null.
GenesisSpec mintedSpec() {
    const auto inputs = GenesisPropertyInputs::fromEnvironment(
        [](std::string_view key) -> std::optional<std::string> {
            if (key == "velmora.genesis.founder") return "0x" + std::string(40, 'f');
            return std::nullopt;
        },
        "velmora");
    return GenesisMinter::mint(inputs, DatabaseDataInit::GENESIS_SIGNER_SECRET).spec();
}

class GenesisFileLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmora-genesis-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so it is put back before the folder
        // is removed. The path is empty unless enterDir() ran.
        if (!original_.empty()) fs::current_path(original_);
        fs::remove_all(dir_);
    }

    // The temporary stream closes at the end of its statement, so the content is complete when the
    // path is returned. Writing to a name again replaces the file.
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The message of the loader's refusal.
    static std::string refusal(const fs::path& path) {
        // Only GenesisSpecException is turned into a message; any other exception escapes and
        // fails the test.
        try {
            GenesisFileLoader::load(path);
        } catch (const GenesisSpecException& e) {
            return e.what();
        }
        return "no error";
    }

    // Changes into the test folder, as a node started there would run.
    void enterDir() {
        // The old directory has to be noted before the change, or TearDown() could not go back.
        original_ = fs::current_path();
        fs::current_path(dir_);
    }

    fs::path dir_;
    fs::path original_;
};

TEST_F(GenesisFileLoaderTest, AFileWrittenFromASpecificationReadsBackEqual) {
    const GenesisSpec spec = mintedSpec();
    const std::string text = spec.toJson().writePretty(2);
    EXPECT_EQ(GenesisFileLoader::load(write("genesis.json", text)), spec);
    // Members in the documented order, allocations present as null, amounts as text.
    const Json json = spec.toJson();
    std::vector<std::string> names;
    for (const auto& [name, value] : json.asObject()) names.push_back(name);
    // The names are compared as a list, so a moved member fails as well as a missing one.
    EXPECT_EQ(names, (std::vector<std::string>{"specVersion", "networkId", "createDate", "signerPublicKey", "anchors",
                                               "treasury", "founder", "distribution", "devFund", "mainBlock",
                                               "genesisBlock"}));
    // find() has to return the member here: an unset allocation is written as null, not left out.
    EXPECT_TRUE(json.find("distribution")->isNull());
    EXPECT_EQ(json.find("treasury")->asString(), "89500000.00000000");  // distribution stays in the treasury
    EXPECT_EQ(json.find("specVersion")->numberText(), "1");
    // Member order inside a read file does not matter.
    Json::Object reversed = json.asObject();
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(GenesisFileLoader::load(write("reversed.json", Json::object(reversed).write())), spec);
}

TEST_F(GenesisFileLoaderTest, OptionalMembersTakeTheirDefaults) {
    Json json = mintedSpec().toJson();
    Json::Object members;
    for (auto& [name, value] : json.asObject()) {
        // Leaves out three members, then puts devFund back as null. The founder is thus absent and
        // the dev fund null, and both must read as not set.
        if (name != "specVersion" && name != "founder" && name != "devFund") members.emplace_back(name, value);
    }
    members.emplace_back("devFund", Json::null());
    const GenesisSpec read = GenesisFileLoader::load(write("g.json", Json::object(members).write()));
    // A file that gives no version counts as version 1.
    EXPECT_EQ(read.specVersion(), 1);
    EXPECT_FALSE(read.founder());
    EXPECT_FALSE(read.devFund());
    // Version 2 and an empty anchor list read without complaint here.
    Json v2 = mintedSpec().toJson();
    // The loader does not decide whether a version is supported or whether there are enough
    // anchors; it only passes the values on.
    v2.set("specVersion", Json::number(2)).set("anchors", Json::array());
    const GenesisSpec other = GenesisFileLoader::load(write("v2.json", v2.write()));
    EXPECT_EQ(other.specVersion(), 2);
    EXPECT_TRUE(other.anchors().empty());
    // So does another network.
    Json net = mintedSpec().toJson();
    net.set("networkId", Json::string("othernet"));
    EXPECT_EQ(GenesisFileLoader::load(write("net.json", net.write())).networkId(), "othernet");
}

TEST_F(GenesisFileLoaderTest, MissingFilesNameTheAbsolutePath) {
    // A folder exists but is no file, so it is reported as not found.
    EXPECT_EQ(refusal(dir_), "genesis file not found: " + dir_.string());
    EXPECT_EQ(refusal(dir_ / "absent.json"), "genesis file not found: " + (dir_ / "absent.json").string());
    const fs::path target = write("real.json", mintedSpec().toJson().write());
    // Links are followed to their target.
    fs::create_symlink(target, dir_ / "link.json");
    EXPECT_NO_THROW(GenesisFileLoader::load(dir_ / "link.json"));

    enterDir();
    // A relative path is completed with the working directory, so the message tells where the node
    // looked.
    EXPECT_EQ(refusal("genesis.json"), "genesis file not found: " + (dir_ / "genesis.json").string());
    // The path is made absolute but not simplified: "./sub/.." stays in the message.
    EXPECT_EQ(refusal("./sub/../genesis.json"), "genesis file not found: " + (dir_ / "./sub/../genesis.json").string());
    // The file now exists but is empty, so the refusal changes from not found to not valid.
    write("genesis.json", "");
    // Calling rfind() with position 0 tests for a prefix, which leaves the parser's own wording
    // after the colon open.
    EXPECT_EQ(refusal("genesis.json")
                  .rfind("genesis file " + (dir_ / "genesis.json").string() + " is not a valid genesis.json: ", 0),
              0u);
}

TEST_F(GenesisFileLoaderTest, FilesOfTheWrongShapeAreRefused) {
    const Json good = mintedSpec().toJson();
    // Builds the good file again with one member left out.
    auto without = [&](const char* member) {
        Json::Object members;
        for (const auto& [name, value] : good.asObject()) {
            if (name != member) members.emplace_back(name, value);
        }
        return Json::object(members).write();
    };
    // Works on a copy, so the good sample stays whole for the next case.
    auto changed = [&](const char* member, Json value) {
        Json copy = good;
        copy.set(member, std::move(value));
        return copy.write();
    };
    Json anchorExtra = good;
    // Index 4 is the anchors list, after specVersion, networkId, createDate and signerPublicKey. A
    // change in the order of members would make this touch the wrong one.
    anchorExtra.asObject()[4].second.asArray()[0].set("extra", Json::string("x"));
    Json anchorWithoutBalance = good;
    {
        Json::Object& anchor = anchorWithoutBalance.asObject()[4].second.asArray()[0].asObject();
        // Drops the last member of the anchor, so this case relies on the balance being written
        // last.
        anchor.pop_back();
    }
    // Each entry has one fault. Text inserted at position 1 lands right after the opening brace,
    // which is how the misspelled and the repeated member get in. The huge version is 2 to the
    // power of 40, a whole number too large for 32 bits. A pin must have exactly its hash and
    // signature, so both a missing and an extra member are refused.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"blank", "  \n"},
        {"null", "null"},
        {"array", "[]"},
        {"syntax", "{\"networkId\": "},
        {"trailing text", good.write() + " x"},
        {"invalid UTF-8",
         [&] {
             std::string text = changed("networkId", Json::string("net-a"));
             // The byte 0xff occurs nowhere in valid UTF-8. It replaces the first letter of the
             // name, so the JSON around it stays correct.
             return text.replace(text.find("net-a"), 1, "\xff");
         }()},
        {"no networkId", without("networkId")},
        {"null networkId", changed("networkId", Json::null())},
        {"no createDate", without("createDate")},
        {"number for a text", changed("treasury", Json::number(5))},
        {"fractional createDate", changed("createDate", Json::number("1.5"))},
        {"text for specVersion", changed("specVersion", Json::string("1"))},
        {"huge specVersion", changed("specVersion", Json::number(int64_t{1} << 40))},
        {"misspelled member", without("networkId").insert(1, "\"NetworkId\":\"velmora\",")},
        {"extra member in mainBlock", changed("mainBlock", Json::object({{"hash", Json::string("h")},
                                                                         {"signature", Json::string("s")},
                                                                         {"height", Json::number(0)}}))},
        {"pin without signature", changed("genesisBlock", Json::object({{"hash", Json::string("h")}}))},
        {"extra member in an anchor", anchorExtra.write()},
        {"anchor without balance", anchorWithoutBalance.write()},
        {"allocation of the wrong type", changed("founder", Json::string("0x"))},
        {"member given twice", good.write().insert(1, "\"treasury\":\"1\",")},
    };
    for (const auto& [name, content] : cases) {
        const fs::path path = write("bad.json", content);
        const std::string message = refusal(path);
        // Only the start of the message is fixed; the case name and the full text are shown if it
        // differs.
        EXPECT_EQ(message.rfind("genesis file " + path.string() + " is not a valid genesis.json: ", 0), 0u)
            << name << ": " << message;
    }
}

}  // namespace
}  // namespace velmora
