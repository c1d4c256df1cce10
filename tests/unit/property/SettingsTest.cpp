/*
 * Exercises the settings loader from raw sources to typed values. Each test builds its own
 * in-memory files, environment map and argument list, so most cases do not depend on the shipped
 * configuration; the last test reads the embedded files themselves. A value passes through source
 * precedence, then placeholder resolution, then a typed read such as getInt32 or getDecimal. The
 * typed reads share one convention: a missing key gives nullopt, while unreadable content raises a
 * SettingsException naming the key. The helper refusal turns that exception into text, so a check
 * can search the message for a fragment.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"

namespace velmora {
namespace {

using Files = std::map<std::string, std::string, std::less<>>;

Settings::FileSource filesOf(Files files) {
    // The map moves into the returned function, which therefore outlives the caller's copy.
    return [files = std::move(files)](std::string_view name) -> std::optional<std::string> {
        // The map's std::less<> comparator accepts a string_view, so the lookup needs no temporary
        // string.
        const auto it = files.find(name);
        // nullopt reports a file as absent, which differs from a file that exists with empty text.
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

Settings fromYaml(const std::string& yaml, const std::vector<std::string>& args = {}, const Settings::Map& env = {}) {
    return Settings::load(args, env, filesOf({{"application.yml", yaml}}));
}

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const SettingsException& e) {
        return e.what();
    }
    // This marker contains none of the fragments the tests search for, so input accepted by
    // mistake fails those searches as well.
    return "(accepted)";
}

// ---- Sources and precedence ----

TEST(Settings, LaterSourceWinsFileProfileEnvironmentLaunchCommandLine) {
    // A key is set by the source it is named after and by those that rank below it, with each
    // source writing its own letter. The letter read back thus shows which source won: a.cli is
    // set five times and must come out as "c".
    const Files files = {
        {"application.yml", "a:\n  file: f\n  profile: f\n  env: f\n  launch: f\n  cli: f\n"},
        {"application-p.yml", "a:\n  profile: p\n  env: p\n  launch: p\n  cli: p\n"},
    };
    const Settings::Map env = {{"A_ENV", "e"}, {"A_LAUNCH", "e"}, {"A_CLI", "e"}};
    const Settings s = Settings::load({"--profile=p", "-Da.launch=d", "-Da.cli=d", "--a.cli=c"}, env, filesOf(files));
    EXPECT_EQ(s.activeProfile(), "p");
    EXPECT_EQ(s.getProperty("a.file"), "f");
    EXPECT_EQ(s.getProperty("a.profile"), "p");
    EXPECT_EQ(s.getProperty("a.env"), "e");
    EXPECT_EQ(s.getProperty("a.launch"), "d");
    EXPECT_EQ(s.getProperty("a.cli"), "c");
    EXPECT_EQ(s.getProperty("a.none"), std::nullopt);
    EXPECT_EQ(s.launchProperties().at("a.launch"), "d");
}

TEST(Settings, EnvironmentFormIsUpperCaseWithUnderscores) {
    // Dots and dashes both become underscores, so a variable name cannot be turned back into one
    // certain key.
    EXPECT_EQ(Settings::environmentName("velmora.dev-fund"), "VELMORA_DEV_FUND");
    EXPECT_EQ(Settings::environmentName("node.api-rate-limit.per-second"), "NODE_API_RATE_LIMIT_PER_SECOND");
    const Settings s = fromYaml("velmora:\n  dev-fund: file\n", {}, {{"VELMORA_DEV_FUND", "0xabc:5"}});
    EXPECT_EQ(s.getProperty("velmora.dev-fund"), "0xabc:5");
    EXPECT_EQ(s.find("velmora.dev-fund")->origin, "environment variable VELMORA_DEV_FUND");
}

TEST(Settings, ProfileIsChosenByArgumentLaunchPropertyOrEnvironmentAndNoneByDefault) {
    const Files files = {
        {"application.yml", "k: base\n"}, {"application-x.yml", "k: x\n"}, {"application-y.yml", "k: y\n"}};
    EXPECT_EQ(Settings::load({}, {}, filesOf(files)).activeProfile(), std::nullopt);
    EXPECT_EQ(Settings::load({}, {}, filesOf(files)).getProperty("k"), "base");
    EXPECT_EQ(Settings::load({"--profile=x"}, {}, filesOf(files)).getProperty("k"), "x");
    EXPECT_EQ(Settings::load({"-Dprofile=x"}, {}, filesOf(files)).getProperty("k"), "x");
    EXPECT_EQ(Settings::load({}, {{"VELMORA_PROFILE", "y"}}, filesOf(files)).getProperty("k"), "y");
    // With both given, the argument outranks VELMORA_PROFILE, the same order as for ordinary
    // settings.
    EXPECT_EQ(Settings::load({"--profile=x"}, {{"VELMORA_PROFILE", "y"}}, filesOf(files)).getProperty("k"), "x");
    // An empty profile name counts as none, not as a profile with an empty name.
    EXPECT_EQ(Settings::load({"--profile="}, {}, filesOf(files)).activeProfile(), std::nullopt);
    // A misspelt profile has no application-thrid.yml and must stop the load; falling back to the
    // base file would start a node with the wrong ports and database.
    EXPECT_NE(refusal([&] {
                  Settings::load({"--profile=thrid"}, {}, filesOf(files));
              }).find("Unknown settings profile 'thrid'"),
              std::string::npos);
}

TEST(Settings, ArgumentForms) {
    // The first '=' ends the key, so "--x=1=2" gives x the value "1=2". A form without '=' is
    // present with an empty value.
    const Settings s = fromYaml("", {"--flag", "--list=a", "--list=b", "-Dname", "--x=1=2"});
    EXPECT_EQ(s.getProperty("flag"), "");
    EXPECT_EQ(s.getProperty("list"), "b");  // a repeated key takes its last value
    EXPECT_EQ(s.getProperty("name"), "");
    EXPECT_EQ(s.getProperty("x"), "1=2");
    // A stray argument is refused without being repeated: it may be a secret given in the wrong form.
    const std::string message = refusal([] { fromYaml("", {"--ok=1", "s3cr3t"}); });
    // Arguments are counted from 1: "--ok=1" is the first and the stray one the second. This check
    // also proves a refusal took place, without which the next one would pass for nothing.
    EXPECT_NE(message.find("Argument #2"), std::string::npos);
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos);
    EXPECT_NE(refusal([] { fromYaml("", {"--=v"}); }), "(accepted)");
}

TEST(Settings, PlaceholdersResolveFromEnvironmentAndSettingsWithDefaults) {
    // The first colon inside the braces ends the name and the rest is the default, further colons
    // included: DB_URL falls back to "sqlite:./data/velmora.db". A colon with nothing after it
    // gives an empty default, and a placeholder that is never closed stays as literal text.
    const std::string yaml =
        "db:\n"
        "  url: \"${DB_URL:sqlite:./data/velmora.db}\"\n"
        "  user: \"${DB_USERNAME:sa}\"\n"
        "  password: \"${DB_PASSWORD:}\"\n"
        "  nested: \"${A:${B:inner}}\"\n"
        "  mixed: \"jdbc:${db.user}@${HOST:localhost}\"\n"
        "  unterminated: \"${X\"\n";
    const Settings plain = fromYaml(yaml);
    EXPECT_EQ(plain.getProperty("db.url"), "sqlite:./data/velmora.db");
    EXPECT_EQ(plain.getProperty("db.user"), "sa");
    EXPECT_EQ(plain.getProperty("db.password"), "");
    // A is unset, so its default "${B:inner}" is resolved in turn; B is unset too, which leaves
    // "inner".
    EXPECT_EQ(plain.getProperty("db.nested"), "inner");
    EXPECT_EQ(plain.getProperty("db.mixed"), "jdbc:sa@localhost");
    EXPECT_EQ(plain.getProperty("db.unterminated"), "${X");

    // Names are looked up among the settings as well as in the environment: HOST comes from the
    // command line, and db.user is itself a placeholder that yields "u" from DB_USERNAME.
    const Settings env =
        fromYaml(yaml, {"--HOST=h"}, {{"DB_URL", "postgresql://db/x"}, {"DB_USERNAME", "u"}, {"B", "b"}});
    EXPECT_EQ(env.getProperty("db.url"), "postgresql://db/x");
    EXPECT_EQ(env.getProperty("db.nested"), "b");
    EXPECT_EQ(env.getProperty("db.mixed"), "jdbc:u@h");
    // The resolved text is a text: an unquoted placeholder does not turn into a YAML number.
    const Settings number = fromYaml("n: ${N:010}\n");
    // Written directly in the file, an unquoted 010 would be octal and read as "8".
    EXPECT_EQ(number.getText("n"), "010");
}

TEST(Settings, UnresolvableAndCircularPlaceholdersNameTheKey) {
    EXPECT_NE(refusal([] { fromYaml("k: \"${MISSING}\"\n").getProperty("k"); }).find("'MISSING' in setting 'k'"),
              std::string::npos);
    EXPECT_NE(refusal([] { fromYaml("a: \"${b}\"\nb: \"${a}\"\n").getProperty("a"); }).find("Circular"),
              std::string::npos);
    // A default does not rescue a key that refers to itself: the cycle is refused before "x" could
    // be used.
    EXPECT_NE(refusal([] { fromYaml("a: \"${a:x}\"\n").getProperty("a"); }).find("Circular"), std::string::npos);
    std::string deep = "x";
    // Wraps the text in 200 placeholders with distinct names, N199 outermost. No name repeats, so
    // the cycle check cannot catch this and a separate depth limit has to.
    for (int i = 0; i < 200; ++i) deep = "${N" + std::to_string(i) + ":" + deep + "}";
    EXPECT_NE(refusal([&] { fromYaml("", {"--k=" + deep}).getProperty("k"); }).find("nested too deeply"),
              std::string::npos);
}

TEST(Settings, UnreadableFilesAreRefusedNamingTheFile) {
    EXPECT_NE(refusal([] { fromYaml("a: 1\na: 2\n"); }).find("Duplicate settings key 'a' in application.yml"),
              std::string::npos);
    // Nested and dotted spellings flatten to the same key a.b, so the clash is found across both
    // forms.
    EXPECT_NE(refusal([] { fromYaml("a:\n  b: 1\na.b: 2\n"); }).find("Duplicate"), std::string::npos);
    EXPECT_NE(refusal([] { fromYaml("a: [1, 2\n"); }).find("application.yml"), std::string::npos);
    // This is valid YAML, but the top level has to be a mapping because a list supplies no key
    // names.
    EXPECT_NE(refusal([] { fromYaml("- just\n- a list\n"); }).find("application.yml"), std::string::npos);
    // The base file is required even when no profile is requested.
    EXPECT_NE(refusal([] { Settings::load({}, {}, filesOf({})); }).find("application.yml"), std::string::npos);
}

// ---- Typed reads ----

struct DecimalCase {
    const char* yaml;  // the value as written after "v: "
    // Expected digits written without an exponent.
    const char* plain;
    // The value equals the unscaled digits times ten to the power of minus scale, so a negative
    // scale stands for zeros to the left of the point.
    int32_t scale;
};

TEST(Settings, DecimalKeepsTheScaleItWasReadWith) {
    // An unquoted number with a fraction or exponent becomes a double first, and the text of that
    // double decides the scale. 0.0001 turns into 1.0E-4: digits 10, scale 1 + 4 = 5, plain text
    // 0.00010. 10000000.0 turns into 1.0E7: digits 10, scale 1 - 7 = -6. Quoting skips this step
    // and keeps trailing zeros as written.
    const DecimalCase cases[] = {
        {"10", "10", 0},
        {"10.0", "10.0", 1},
        {"\"10.0\"", "10.0", 1},
        {"0.5", "0.5", 1},
        {"0.50", "0.5", 1},  // unquoted: through the double's canonical text
        {"0.50000000", "0.5", 1},
        {"\"0.50\"", "0.50", 2},  // quoted: its own characters
        {"'0.50000000'", "0.50000000", 8},
        {"0.0001", "0.00010", 5},        // 1.0E-4
        {"10000000.0", "10000000", -6},  // 1.0E7
        {"1e5", "100000.0", 1},
        {"1_000", "1000", 0},
        {"0x10", "16", 0},
        {"-2.50", "-2.5", 1},
        {"123456789012345678901234567890", "123456789012345678901234567890", 0},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(c.yaml);
        const std::optional<Decimal> d = fromYaml(std::string("v: ") + c.yaml + "\n").getDecimal("v");
        // Stops here on an empty optional, which the next two lines would otherwise dereference.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->toPlainString(), c.plain);
        EXPECT_EQ(d->scale(), c.scale);
    }
    // Text from the environment or the command line is read from its characters.
    EXPECT_EQ(fromYaml("v: 1\n", {}, {{"V", "0.50"}}).getDecimal("v")->scale(), 2);
    // Digits 1 with exponent +3 give scale -3; the number is not expanded to 1000 with scale 0.
    EXPECT_EQ(fromYaml("v: 1\n", {"--v=1E+3"}).getDecimal("v")->scale(), -3);
    // Empty leaves the field alone; junk is refused naming the key.
    EXPECT_EQ(fromYaml("v:\n").getDecimal("v"), std::nullopt);
    EXPECT_EQ(fromYaml("v: \"\"\n").getDecimal("v"), std::nullopt);
    // The quoted "1.5 " fails because spaces are not trimmed for decimals, and an unquoted yes
    // fails because YAML has already made it a boolean.
    for (const char* bad : {"abc", "yes", ".inf", ".nan", "\"1,5\"", "\"1.5 \"", "[1, 2]"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(refusal([&] { fromYaml(std::string("v: ") + bad + "\n").getDecimal("v"); }).find("'v'"),
                  std::string::npos);
    }
}

TEST(Settings, UnquotedNumbersAndBooleansBecomeTheirCanonicalText) {
    // Unquoted scalars are typed by the YAML 1.1 rules before they become text: 010 is octal 8,
    // 1:30 is 1 * 60 + 30 = 90, and yes is true. A value whose exact characters matter has to be
    // quoted, as '010' shows.
    const struct {
        const char* yaml;
        const char* text;
    } cases[] = {
        {"0x0000000000000000000000000000000000000000", "0"},
        {"\"0x0000000000000000000000000000000000000000\"", "0x0000000000000000000000000000000000000000"},
        {"010", "8"},  // octal
        {"0b101", "5"},
        {"1_000", "1000"},
        {"+7", "7"},
        {"1:30", "90"},  // base 60
        {"08", "8.0"},   // not octal, so a float
        {"10.50", "10.5"},
        {"1e5", "100000.0"},
        {"yes", "true"},
        {"OFF", "false"},
        {"~", ""},
        {"null", ""},
        {"velmora", "velmora"},
        {"localhost:9190", "localhost:9190"},
        {"127.0.0.1", "127.0.0.1"},
        {"'010'", "010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        EXPECT_EQ(fromYaml(std::string("v: ") + c.yaml + "\n").getText("v"), c.text);
    }
    // A key without a value is present and reads as empty text; only a key that does not occur
    // gives nullopt.
    EXPECT_EQ(fromYaml("v:\n").getText("v"), "");
    EXPECT_EQ(fromYaml("").getText("v"), std::nullopt);
}

TEST(Settings, IntegersAreParsedWholeWithRangeChecks) {
    EXPECT_EQ(fromYaml("v: 9199\n").getInt32("v"), 9199);
    EXPECT_EQ(fromYaml("v: \"9199\"\n").getInt32("v"), 9199);
    EXPECT_EQ(fromYaml("v: -5\n").getInt32("v"), -5);
    EXPECT_EQ(fromYaml("", {"--v=+5"}).getInt32("v"), 5);
    EXPECT_EQ(fromYaml("v: 2147483647\n").getInt32("v"), 2147483647);
    EXPECT_EQ(fromYaml("v: 9223372036854775807\n").getInt64("v"), INT64_MAX);
    // YAML converts the unquoted hexadecimal number before the integer read. The quoted "0x10"
    // below arrives as text and is refused, since text is parsed as decimal digits.
    EXPECT_EQ(fromYaml("v: 0x7fffffff\n").getInt32("v"), 2147483647);
    EXPECT_EQ(fromYaml("v:\n").getInt32("v"), std::nullopt);
    EXPECT_EQ(fromYaml("", {"--v="}).getInt64("v"), std::nullopt);
    // Text made up of blanks counts as empty, yet a blank next to a digit, as in " 5", is refused.
    EXPECT_EQ(fromYaml("", {"--v=  "}).getInt64("v"), std::nullopt);
    // 2147483648 is one past the 32-bit maximum and must not wrap; 12.5 must not be cut down to
    // 12.
    for (const char* bad :
         {"2147483648", "12.5", "abc", "true", "\" 5\"", "\"5 \"", "\"5x\"", "\"0x10\"", "\"+-5\"", "\"1e3\""}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(refusal([&] { fromYaml(std::string("v: ") + bad + "\n").getInt32("v"); }).find("'v'"),
                  std::string::npos);
    }
    // One past the 64-bit maximum, which the INT64_MAX check above accepts.
    EXPECT_NE(refusal([] { fromYaml("v: 9223372036854775808\n").getInt64("v"); }), "(accepted)");
}

TEST(Settings, BooleansDoublesAndLists) {
    for (const char* t : {"true", "yes", "on", "\"TRUE\"", "\"1\""})
        EXPECT_EQ(fromYaml(std::string("v: ") + t).getBoolean("v"), true) << t;
    // Quoted text is matched without regard to case, with surrounding blanks removed, and 0 and 1
    // are accepted as well.
    for (const char* f : {"false", "no", "Off", "\"0\"", "\" false \""})
        EXPECT_EQ(fromYaml(std::string("v: ") + f).getBoolean("v"), false) << f;
    EXPECT_EQ(fromYaml("v:\n").getBoolean("v"), std::nullopt);
    EXPECT_NE(refusal([] { fromYaml("v: maybe\n").getBoolean("v"); }), "(accepted)");

    EXPECT_EQ(fromYaml("v: 20\n").getDouble("v"), 20.0);
    EXPECT_EQ(fromYaml("v: \"0.5\"\n").getDouble("v"), 0.5);
    EXPECT_EQ(fromYaml("v: .5\n").getDouble("v"), 0.5);
    // Results that are not finite are refused, including 1e999, which overflows a double.
    // Hexadecimal floats and a type suffix such as 2d are refused too, though some number parsers
    // take them.
    for (const char* bad : {"\"NaN\"", "\"Infinity\"", ".inf", "\"1e999\"", "\"0x1p3\"", "\"2d\""})
        EXPECT_NE(refusal([&] { fromYaml(std::string("v: ") + bad + "\n").getDouble("v"); }), "(accepted)") << bad;

    using List = std::vector<std::string>;
    EXPECT_EQ(fromYaml("v: \"a:1, b:2 ,c:3\"\n").getList("v"), (List{"a:1", "b:2", "c:3"}));
    // Splitting keeps empty pieces, the one after a trailing comma included. The caller can then
    // refuse a malformed list instead of silently getting a shorter one.
    EXPECT_EQ(fromYaml("v: \"a,,b,\"\n").getList("v"), (List{"a", "", "b", ""}));
    EXPECT_EQ(fromYaml("v:\n").getList("v"), List{});
    EXPECT_EQ(fromYaml("v: []\n").getList("v"), List{});
    // Items of a YAML sequence are typed one by one, so 010 becomes 8, and a quoted item keeps its
    // blanks, unlike the pieces of a comma-separated text.
    EXPECT_EQ(fromYaml("v:\n  - x\n  - 010\n  - ' y '\n").getList("v"), (List{"x", "8", " y "}));
    EXPECT_EQ(fromYaml("v:\n  - x\n  - y\n").getProperty("v[1]"), "y");
    EXPECT_EQ(fromYaml("v: [x, y]\n", {"--v=z"}).getList("v"), List{"z"});  // a later source replaces the list
    EXPECT_EQ(fromYaml("", {}).getList("v"), std::nullopt);
}

TEST(Settings, DoubleTextIsTheShortestCanonicalForm) {
    // The cases sit on both sides of the switch in notation: 0.001 and 9999999.0 are written
    // plainly, 0.0001 and 1e7 with an exponent. At least one digit follows the point, and no more
    // digits are written than are needed to read the same double back; 0.1 + 0.2 needs 17 of them
    // to differ from 0.3.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},
        {10.0, "10.0"},
        {0.001, "0.001"},
        {0.0001, "1.0E-4"},
        {9999999.0, "9999999.0"},
        {1e7, "1.0E7"},
        {12345678.9, "1.23456789E7"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1.0E21"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {100.0, "100.0"},
        {4.9e-324, "4.9E-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(Settings::doubleText(c.value), c.text);
}

// ---- Secrets ----

TEST(Settings, SecretsAreNeverPrinted) {
    // Secret keys are recognised by name in the dotted form and in the environment form, so
    // DB_PASSWORD is covered as well.
    EXPECT_TRUE(Settings::isSecretKey("velmora.faucet.secret"));
    EXPECT_TRUE(Settings::isSecretKey("velmora.genesis.signer-secret"));
    EXPECT_TRUE(Settings::isSecretKey("DB_PASSWORD"));
    EXPECT_TRUE(Settings::isSecretKey("velmora.datasource.password"));
    EXPECT_FALSE(Settings::isSecretKey("node.port"));
    EXPECT_EQ(Settings::printable("velmora.faucet.secret", "abcdef"), "******");
    // The user and password before '@' are replaced together, and a query parameter is masked by
    // its name while sslmode stays readable. The mask is six stars for "pw2" and for "alice:pw"
    // alike, so its width does not tell the length.
    EXPECT_EQ(Settings::printable("DB_URL", "postgresql://alice:pw@db:5432/x?sslmode=require&password=pw2"),
              "postgresql://******@db:5432/x?sslmode=require&password=******");
    EXPECT_EQ(Settings::printable("velmora.datasource.url", "jdbc:postgresql://db/x?user=alice&password=pw"),
              "jdbc:postgresql://db/x?user=******&password=******");
    EXPECT_EQ(Settings::printable("velmora.datasource.url", "sqlite:./data/velmora.db"), "sqlite:./data/velmora.db");
    EXPECT_EQ(Settings::printable("node.port", "9199"), "9199");

    // Reading the secret as a decimal forces a refusal, the path on which a value would normally
    // be quoted in the message. The key has to appear there and the value must not.
    const std::string message =
        refusal([] { fromYaml("", {"--velmora.faucet.secret=deadbeef"}).getDecimal("velmora.faucet.secret"); });
    EXPECT_NE(message.find("velmora.faucet.secret"), std::string::npos);
    EXPECT_EQ(message.find("deadbeef"), std::string::npos);
}

// ---- The embedded files ----

TEST(Settings, EmbeddedFileAndProfiles) {
    // With no file source passed, the loader uses the files embedded in the program.
    const Settings base = Settings::load({}, {});
    EXPECT_EQ(base.activeProfile(), std::nullopt);
    EXPECT_EQ(base.getInt32("server.port"), 7019);
    EXPECT_EQ(base.getInt32("node.port"), 9199);
    EXPECT_EQ(base.getText("velmora.node-name"), "node_first");
    EXPECT_EQ(base.getText("velmora.datasource.url"), "sqlite:./data/velmora.db");
    EXPECT_EQ(base.getText("velmora.datasource.username").value_or(""), "");  // the URL's user, else "sa"
    EXPECT_EQ(base.getText("velmora.application.title"), "Velmora Blockchain");
    EXPECT_EQ(base.getText("velmora.application.version"), "0.1.14");
    EXPECT_EQ(base.getText("management.endpoints.web.exposure.include"), "health,info,metrics,prometheus");
    EXPECT_EQ(base.getText("management.endpoint.health.show-details"), "always");
    EXPECT_EQ(base.getText("management.metrics.tags.application"), "velmora");
    EXPECT_EQ(base.getInt32("node.check-connection-period"), 25000);
    // Absent altogether, not merely empty, so FaucetProperties reports nullopt for it by default.
    EXPECT_FALSE(base.contains("velmora.faucet.secret"));
    // DB_URL is not the environment form of this key; it takes effect because the shipped value is
    // a placeholder that names it.
    EXPECT_EQ(Settings::load({}, {{"DB_URL", "postgresql://h/db"}}).getText("velmora.datasource.url"),
              "postgresql://h/db");

    // The profiles can run side by side on one machine, since each has its own two ports and
    // database. The peer ports of the first three, 9190 to 9192, are the ones in the shipped root
    // node list.
    const struct {
        const char* profile;
        const char* name;
        int32_t http;
        int32_t p2p;
        const char* database;
    } profiles[] = {
        {"first", "node_first", 7013, 9190, "online_1_db"},
        {"second", "node_second", 7014, 9191, "online_2_db"},
        {"third", "node_third", 7015, 9192, "online_3_db"},
        {"fourth", "node_fourth", 7016, 9193, "velmora_v5_4_db"},
        {"fifth", "node_fifth", 7017, 9194, "velmora_v5_5_db"},
    };
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.profile);
        // The database address is fixed by the profile: DB_URL is not consulted, the credentials are.
        const Settings s = Settings::load({std::string("--profile=") + p.profile},
                                          {{"DB_URL", "postgresql://elsewhere/x"}, {"DB_USERNAME", "bob"}});
        EXPECT_EQ(s.getText("velmora.node-name"), p.name);
        EXPECT_EQ(s.getInt32("server.port"), p.http);
        EXPECT_EQ(s.getInt32("node.port"), p.p2p);
        EXPECT_EQ(s.getText("velmora.datasource.url"), std::string("postgresql://localhost:5432/") + p.database);
        EXPECT_EQ(s.getText("velmora.datasource.username"), "bob");
        EXPECT_EQ(s.getText("consensus.network-id"), "velmora");
    }
    // This profile ignores DB_URL and keeps the SQLite file, with the same two ports as a start
    // without a profile.
    const Settings embedded = Settings::load({"--profile=embedded"}, {{"DB_URL", "postgresql://elsewhere/x"}});
    EXPECT_EQ(embedded.getText("velmora.datasource.url"), "sqlite:./data/velmora.db");
    EXPECT_EQ(embedded.getInt32("node.port"), 9199);
    EXPECT_EQ(embedded.getInt32("server.port"), 7019);
}

}  // namespace
}  // namespace velmora
