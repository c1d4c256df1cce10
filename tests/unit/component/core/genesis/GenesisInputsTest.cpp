/*
 * Checks how genesis settings become a treasury, a list of anchors and three optional buckets, and
 * which settings are refused. Small helpers turn a map into the lookup function that
 * fromEnvironment reads, so a case needs to state just the settings it changes. The tables pin the
 * arithmetic of the supply and the texts of the errors, and later tests pin the order in which
 * errors surface. The last two tests feed the same inputs from other sources: loaded Settings, and
 * a finished GenesisSpec whose amounts are normalised.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/component/core/genesis/GenesisInputs.h"
#include "velmora/component/core/genesis/GenesisMinter.h"
#include "velmora/component/core/genesis/GenesisPropertyInputs.h"
#include "velmora/config/DatabaseDataInit.h"
#include "velmora/property/Settings.h"

namespace velmora {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// Captures the map by value, so the returned function stays usable after a temporary Env is gone.
// An absent key gives nullopt, while a key with an empty text gives that text; the two are told
// apart here and the blank case is left to the reader of the settings.
GenesisPropertyInputs::Environment lookup(const Env& env) {
    return [env](std::string_view key) -> std::optional<std::string> {
        // Finding by string_view without building a std::string works because Env uses the
        // transparent comparator std::less<>.
        const auto it = env.find(key);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

GenesisInputs inputsOf(const Env& env) { return GenesisPropertyInputs::fromEnvironment(lookup(env), "velmora"); }

// Expected amounts are brought to the same eight digits that the inputs carry.
Decimal coins(const char* text) { return Decimal::parse(text).setScale(8); }

// Adds up what would be allocated: treasury, anchors and whichever buckets are set. Anchor
// balances are held as text and must be parsed, bucket balances are already Decimal.
Decimal totalOf(const GenesisInputs& in) {
    Decimal total = in.treasury();
    for (const auto& a : in.anchors()) total = total + Decimal::parse(a.balance());
    // Takes addresses of what the accessors return, so these must go on returning references into
    // the inputs and not temporaries.
    for (const auto* b : {&in.founder(), &in.distribution(), &in.devFund()}) {
        if (b->has_value()) total = total + (*b)->balance();
    }
    return total;
}

// Gives 66 characters: key('1') is "02" followed by 64 ones. The prefix digit can be changed to
// build a key that must be refused, as key('1', '4') does with "04".
std::string key(char fill, char prefix = '2') { return std::string("0") + prefix + std::string(64, fill); }
std::string address(char fill) { return "0x" + std::string(40, fill); }

// Returns the text of the expected error type E, or a marker text when nothing or something else
// is thrown. The markers make an exact comparison fail with a readable reason instead of ending
// the test with a stray exception.
template <class E>
std::string messageOf(const Env& env) {
    // The handler for E has to stand first; after the std::exception one it would not be reached
    // for types derived from that.
    try {
        inputsOf(env);
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong error: ") + e.what();
    }
    return "no error";
}

TEST(GenesisInputsTest, AmountsAreBroughtToEightDigitsWithoutRounding) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Naming Case in the first element gives the list its element type; the rest can then be plain
    // braces. A ninth digit is dropped if it is zero, as in 1000000.500000000, and zero itself
    // prints as 0E-8 because toString keeps the scale.
    for (const Case c : {Case{"1000000", "1000000.00000000"},
                         {"1000000.5", "1000000.50000000"},
                         {"1000000.500000000", "1000000.50000000"},
                         {"1e6", "1000000.00000000"},
                         {"  1.123456780\t", "1.12345678"},
                         {"-3", "-3.00000000"},
                         {"0", "0E-8"}}) {
        const Decimal d = GenesisInputs::amount(c.text);
        EXPECT_EQ(d.scale(), 8) << c.text;
        EXPECT_EQ(d.toString(), c.expected) << c.text;
    }
    // Nine digits with a non-zero last one would need rounding, which is an ArithmeticException.
    // Text that is no number at all gives a NumberFormatException, so callers can tell the two
    // apart.
    EXPECT_THROW(GenesisInputs::amount("0.000000001"), ArithmeticException);
    EXPECT_THROW(GenesisInputs::amount("1.123456789"), ArithmeticException);
    for (const char* bad : {"", "abc", "1,5", "0x10", "1e"}) {
        EXPECT_THROW(GenesisInputs::amount(bad), NumberFormatException) << bad;
    }
}

TEST(GenesisInputsTest, SettingsCombineIntoTheSupply) {
    const std::string devAddress = address('d');
    struct Case {
        const char* name;
        Env env;
        const char* treasury;
        // One expected balance for each anchor, in anchor order.
        std::vector<const char*> anchorBalances;
        // Tells whether the bucket must exist; its amount is fixed and checked in the loop below.
        bool founder, distribution;
        const char* devFund;  // or nullptr
        // Sum of all the allocations. It is not 100000000 in each row, since neither large anchor
        // balances nor an explicit treasury are cut back to the supply here.
        const char* total;
    };
    const std::string four = key('1') + ":" + address('1') + "," + key('2') + ":" + address('2') + "," + key('3') +
                             ":" + address('3') + "," + key('4') + ":" + address('4');
    const std::string two = key('1') + ":" + address('1') + "," + key('2') + ":" + address('2');
    const std::string three =
        key('1') + ":" + address('1') + "," + key('2') + ":" + address('2') + "," + key('3') + ":" + address('3');
    // With no treasury set, the treasury is what the other allocations leave of 100000000. Founder
    // and distribution take 7500000 and 12000000, so with three default anchors 77500000 stays.
    // Balance tiers are matched to anchors by position and the last tier repeats: 5000 + 3 * 6000
    // = 23000, leaving 99977000. Three anchors of 2000000 still leave 97000000, not 94000000, and
    // the total goes to 103000000. An explicit treasury of 50000000 is used as given.
    const Case cases[] = {
        {"defaults", {}, "97000000", {"1000000", "1000000", "1000000"}, false, false, nullptr, "100000000"},
        {"founder and distribution",
         {{"velmora.genesis.founder", address('f')}, {"velmora.genesis.distribution", address('e')}},
         "77500000",
         {"1000000", "1000000", "1000000"},
         true,
         true,
         nullptr,
         "100000000"},
        {"dev fund",
         {{"velmora.dev-fund", devAddress + ":1000000"}},
         "96000000",
         {"1000000", "1000000", "1000000"},
         false,
         false,
         "1000000",
         "100000000"},
        {"two anchors",
         {{"velmora.genesis.anchors", two}},
         "98000000",
         {"1000000", "1000000"},
         false,
         false,
         nullptr,
         "100000000"},
        {"balance tiers",
         {{"velmora.genesis.anchors", four}, {"velmora.genesis.balances", "5000,6000"}},
         "99977000",
         {"5000", "6000", "6000", "6000"},
         false,
         false,
         nullptr,
         "100000000"},
        {"above the supply",
         {{"velmora.genesis.anchors", three}, {"velmora.genesis.balances", "2000000"}},
         "97000000",
         {"2000000", "2000000", "2000000"},
         false,
         false,
         nullptr,
         "103000000"},
        {"explicit treasury",
         {{"velmora.genesis.treasury", "50000000"}},
         "50000000",
         {"1000000", "1000000", "1000000"},
         false,
         false,
         nullptr,
         "53000000"},
        {"dev fund takes the whole base",
         {{"velmora.dev-fund", devAddress + ":97000000"}},
         "0",
         {"1000000", "1000000", "1000000"},
         false,
         false,
         "97000000",
         "100000000"},
        {"balances without anchors are ignored",
         {{"velmora.genesis.balances", "5,6,7"}},
         "97000000",
         {"1000000", "1000000", "1000000"},
         false,
         false,
         nullptr,
         "100000000"},
        {"blank values count as unset",
         {{"velmora.genesis.anchors", "  "}, {"velmora.genesis.treasury", ""}, {"velmora.dev-fund", "\t"}},
         "97000000",
         {"1000000", "1000000", "1000000"},
         false,
         false,
         nullptr,
         "100000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GenesisInputs in = inputsOf(c.env);
        EXPECT_EQ(in.networkId(), "velmora");
        // A fixed date, not the clock: minting the same settings twice could not give equal hashes
        // otherwise.
        EXPECT_EQ(in.createDate(), 1751468842559);
        EXPECT_EQ(in.treasury(), coins(c.treasury));
        // A fatal check, because the loop below indexes both lists up to the expected size.
        ASSERT_EQ(in.anchors().size(), c.anchorBalances.size());
        for (std::size_t i = 0; i < c.anchorBalances.size(); ++i) {
            // Balances are compared as text here, so the eight digits matter as well as the value.
            EXPECT_EQ(in.anchors()[i].balance(), coins(c.anchorBalances[i]).toPlainString());
        }
        EXPECT_EQ(in.founder().has_value(), c.founder);
        if (c.founder) {
            EXPECT_EQ(in.founder()->balance(), coins("7500000"));
        }
        EXPECT_EQ(in.distribution().has_value(), c.distribution);
        if (c.distribution) {
            EXPECT_EQ(in.distribution()->balance(), coins("12000000"));
        }
        EXPECT_EQ(in.devFund().has_value(), c.devFund != nullptr);
        if (c.devFund) {
            EXPECT_EQ(in.devFund()->address(), devAddress);
            EXPECT_EQ(in.devFund()->balance(), coins(c.devFund));
        }
        EXPECT_EQ(totalOf(in).compareTo(coins(c.total)), 0) << totalOf(in).toPlainString();
    }
}

// Without settings the three anchors come from DatabaseDataInit, in the order first, second,
// third, and no bucket is set.
TEST(GenesisInputsTest, TheDefaultsAreTheBuiltInAnchors) {
    const GenesisInputs in = inputsOf({});
    ASSERT_EQ(in.anchors().size(), 3u);
    EXPECT_EQ(in.anchors()[0], GenesisAnchorSpec(DatabaseDataInit::FIRST_PROMOTER_MASTER_PUBLIC,
                                                 DatabaseDataInit::FIRST_PROMOTER_WALLET_ADDRESS, "1000000.00000000"));
    EXPECT_EQ(in.anchors()[1].masterPublic(), DatabaseDataInit::SECOND_PROMOTER_MASTER_PUBLIC);
    EXPECT_EQ(in.anchors()[2].walletAddress(), DatabaseDataInit::THIRD_PROMOTER_WALLET_ADDRESS);
    EXPECT_FALSE(in.founder() || in.distribution() || in.devFund());
    // Minting the cap of exactly MAX_SUPPLY passes.
    EXPECT_NO_THROW(GenesisMinter::mintUnsigned(in, key('5')));
}

// Lists are split at commas and blank entries are dropped before counting. The anchors text
// therefore yields two entries, and " 10 ,, 20 " yields the tiers 10 and 20, with the second going
// to the second anchor. Blanks around the colon are trimmed, and fields after the wallet address,
// here "extra" and "parts", are ignored.
TEST(GenesisInputsTest, EntriesAreSplitTrimmedAndCountedAfterBlanks) {
    const Env env{{"velmora.genesis.anchors",
                   " , " + key('1') + " : " + address('1') + " :extra:parts,, " + key('2') + ":" + address('2') + ","},
                  {"velmora.genesis.balances", " 10 ,, 20 "},
                  {"velmora.dev-fund", "  " + address('d') + "  :  5.5  "}};
    const GenesisInputs in = inputsOf(env);
    ASSERT_EQ(in.anchors().size(), 2u);
    EXPECT_EQ(in.anchors()[0], GenesisAnchorSpec(key('1'), address('1'), "10.00000000"));
    EXPECT_EQ(in.anchors()[1], GenesisAnchorSpec(key('2'), address('2'), "20.00000000"));
    EXPECT_EQ(*in.devFund(), GenesisBucket(address('d'), coins("5.5")));
    // No tiers at all: 1,000,000 each.
    const auto anchors = GenesisPropertyInputs::anchors(
        lookup({{"velmora.genesis.anchors", key('1') + ":" + address('1')}, {"velmora.genesis.balances", " , "}}));
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].balance, coins("1000000"));
}

// Each row must fail with a message that names the setting at fault, and for anchors the entry,
// counted from 1. Keys must be lower-case hex with an accepted prefix and length. Addresses must
// differ across anchors, buckets and the treasury, and the message for a clash names both holders.
TEST(GenesisInputsTest, InputsThatCannotWorkAreRefusedNamingTheSetting) {
    const std::string good = key('1') + ":" + address('1');
    struct Case {
        const char* name;
        Env env;
        const char* expectedPart;
    };
    const Case cases[] = {
        {"anchor key prefix",
         {{"velmora.genesis.anchors", key('1', '4') + ":" + address('1')}},
         "velmora.genesis.anchors entry 1 has a master public key"},
        {"anchor key length",
         {{"velmora.genesis.anchors", good + ",02abc:" + address('2')}},
         "velmora.genesis.anchors entry 2 has a master public key"},
        {"anchor key upper case",
         {{"velmora.genesis.anchors", "02" + std::string(64, 'A') + ":" + address('1')}},
         "velmora.genesis.anchors entry 1 has a master public key"},
        {"anchor without colon", {{"velmora.genesis.anchors", key('1')}}, "velmora.genesis.anchors entry 1 is not"},
        {"wallet form",
         {{"velmora.genesis.anchors", key('1') + ":0x12"}},
         "velmora.genesis.anchors entry 1 wallet address is not \"0x\""},
        {"duplicate key", {{"velmora.genesis.anchors", good + "," + key('1') + ":" + address('2')}}, "anchor key "},
        {"duplicate wallet",
         {{"velmora.genesis.anchors", good + "," + key('2') + ":" + address('1')}},
         "account address 0x1111111111111111111111111111111111111111 is given twice"},
        {"founder form", {{"velmora.genesis.founder", "founder"}}, "velmora.genesis.founder is not \"0x\""},
        {"distribution form",
         {{"velmora.genesis.distribution", address('G')}},
         "velmora.genesis.distribution is not \"0x\""},
        {"dev fund form", {{"velmora.dev-fund", "nowhere:5"}}, "velmora.dev-fund address is not \"0x\""},
        {"dev fund without colon", {{"velmora.dev-fund", address('d')}}, "velmora.dev-fund is not address:amount"},
        {"allocation at the treasury",
         {{"velmora.genesis.founder", address('0')}},
         "(the treasury and velmora.genesis.founder)"},
        {"founder equals distribution",
         {{"velmora.genesis.founder", address('a')}, {"velmora.genesis.distribution", address('a')}},
         "(velmora.genesis.founder and velmora.genesis.distribution)"},
        {"negative dev fund", {{"velmora.dev-fund", address('d') + ":-5"}}, "velmora.dev-fund holds a negative"},
        {"negative treasury", {{"velmora.genesis.treasury", "-1"}}, "velmora.genesis.treasury holds a negative"},
        {"negative balance",
         {{"velmora.genesis.anchors", good}, {"velmora.genesis.balances", "-1"}},
         "velmora.genesis.balances holds a negative"},
    };
    for (const auto& c : cases) {
        const std::string message = messageOf<std::invalid_argument>(c.env);
        EXPECT_NE(message.find(c.expectedPart), std::string::npos) << c.name << ": " << message;
    }
    // A lone comma is not blank, so it does not fall back to the built-in anchors as "  " does
    // above. It is a list whose entries are all dropped, which leaves no anchor.
    EXPECT_EQ(messageOf<std::invalid_argument>({{"velmora.genesis.anchors", ","}}),
              "Genesis: at least one anchor is required");
}

// The order in which settings are read decides which error is reported when several are wrong.
// Reordering the steps in fromEnvironment would change these results even if each check stayed as
// it is.
TEST(GenesisInputsTest, AmountErrorsAndTheCarveOutComeInTheOrderOfTheSteps) {
    const std::string dev = address('d');
    // The table above accepts a dev fund of 97000000, which brings the treasury to 0; 98000000 is
    // past that limit. The message quotes 77500000, the amount that remains when founder and
    // distribution are both set.
    EXPECT_EQ(messageOf<std::runtime_error>({{"velmora.dev-fund", dev + ":98000000"}}),
              "Genesis: carved-out buckets (dev-fund 98000000.00000000) exceed the treasury base 77500000.00000000");
    // The carve-out check comes before any error in the anchors setting.
    EXPECT_EQ(
        messageOf<std::runtime_error>({{"velmora.dev-fund", dev + ":98000000"}, {"velmora.genesis.anchors", ","}}),
        "Genesis: carved-out buckets (dev-fund 98000000.00000000) exceed the treasury base 77500000.00000000");
    // The dev fund's amount is read before the treasury.
    const std::string devFirst =
        messageOf<NumberFormatException>({{"velmora.dev-fund", dev + ":x"}, {"velmora.genesis.treasury", "y"}});
    // Neither "x" nor "y" is a number, so the setting named in the message shows which was read
    // first.
    EXPECT_NE(devFirst.find("velmora.dev-fund"), std::string::npos) << devFirst;
    const std::string rounding = messageOf<ArithmeticException>({{"velmora.genesis.treasury", "1.123456789"}});
    EXPECT_NE(rounding.find("velmora.genesis.treasury"), std::string::npos) << rounding;
    EXPECT_EQ(inputsOf({{"velmora.genesis.treasury", "1.123456780"}}).treasury().toPlainString(), "1.12345678");
    // The carve-out limit holds for an explicit treasury too: a dev fund of 6 does not fit into 5.
    EXPECT_THROW(inputsOf({{"velmora.genesis.balances", "1"},
                           {"velmora.genesis.anchors", key('1') + ":" + address('1')},
                           {"velmora.genesis.treasury", "5"},
                           {"velmora.dev-fund", dev + ":6"}}),
                 std::runtime_error);
}

// The property name velmora.dev-fund is found under VELMORA_DEV_FUND: upper case, with dot and
// dash both as underscore. The network id comes from the argument, not from a setting.
TEST(GenesisInputsTest, SettingsAreReadFromEverySource) {
    // The environment form of velmora.dev-fund, and a command-line override.
    const Settings settings = Settings::load({"--velmora.genesis.founder=" + address('f')},
                                             {{"VELMORA_DEV_FUND", address('d') + ":1000000"}});
    const GenesisInputs in = GenesisPropertyInputs::fromEnvironment(GenesisPropertyInputs::of(settings), "testnet");
    EXPECT_EQ(in.networkId(), "testnet");
    ASSERT_TRUE(in.devFund());
    EXPECT_EQ(in.devFund()->address(), address('d'));
    ASSERT_TRUE(in.founder());
    EXPECT_EQ(in.founder()->address(), address('f'));
    // 100000000 less 3000000 for the default anchors, 7500000 for the founder and 1000000 for the
    // dev fund.
    EXPECT_EQ(in.treasury(), coins("88500000"));
}

TEST(GenesisInputsTest, OfASpecificationNormalisesItsAmounts) {
    // The pins are not real hashes, yet of() accepts the specification: it takes over the inputs
    // and leaves comparing the pins to GenesisMinter::rebuild.
    GenesisSpec spec("velmora", 5, key('9'), {GenesisAnchorSpec(key('1'), address('1'), "1000000")}, " 1e6 ",
                     GenesisBlockPin("h", "s"), GenesisBlockPin("g", "t"));
    spec = spec.withDevFund(GenesisAllocation(address('d'), "2.5"));
    const GenesisInputs in = GenesisInputs::of(spec);
    EXPECT_EQ(in.anchors()[0].balance(), "1000000.00000000");
    // Stays at 1000000 although a dev fund of 2.5 is set. A specification holds the treasury after
    // the carve-out, so of() must not subtract the bucket again as the settings path does.
    EXPECT_EQ(in.treasury(), coins("1000000"));
    EXPECT_EQ(*in.devFund(), GenesisBucket(address('d'), coins("2.5")));
    EXPECT_FALSE(in.founder());
    EXPECT_EQ(in.createDate(), 5);

    // The checks of the settings path hold here as well: no anchors, a ninth digit, a negative
    // amount, a dev fund at the wallet of the first anchor, and a malformed key.
    EXPECT_THROW(GenesisInputs::of(spec.withAnchors({})), std::invalid_argument);
    EXPECT_THROW(GenesisInputs::of(spec.withTreasury("1.000000001")), ArithmeticException);
    EXPECT_THROW(GenesisInputs::of(spec.withTreasury("-1")), std::invalid_argument);
    EXPECT_THROW(GenesisInputs::of(spec.withDevFund(GenesisAllocation(address('1'), "1"))), std::invalid_argument);
    EXPECT_THROW(GenesisInputs::of(spec.withAnchors({GenesisAnchorSpec("bad", address('1'), "1")})),
                 std::invalid_argument);
}

}  // namespace
}  // namespace velmora
