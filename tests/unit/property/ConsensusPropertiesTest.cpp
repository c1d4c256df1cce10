/*
 * Pins down how consensus settings are loaded, checked and turned into a chain spec digest, and
 * the arithmetic built on them. Tests get their properties from the shipped settings with
 * command-line overrides, from a YAML text used in place of the file, or from a
 * default-constructed object. The digest tests compare the exact text behind the digest, because
 * the written form of a decimal counts there and not just its value. The remaining tests cover
 * refused values, block period, quorum, reward halving and the treasury's fee share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"

namespace velmora {
namespace {

// Passed as the genesis hash, which is the last field of the spec text.
const std::string kZeroHash(64, '0');

// Answers for application.yml alone; any other file name counts as absent. The returned source
// owns its copy of the text.
Settings::FileSource yamlFile(std::string yaml) {
    return [yaml = std::move(yaml)](std::string_view name) -> std::optional<std::string> {
        if (name == "application.yml") return yaml;
        return std::nullopt;
    };
}

// With no file source passed, Settings falls back to the shipped values, over which the arguments
// take precedence.
ConsensusProperties shipped(const std::vector<std::string>& args = {}) {
    return ConsensusProperties::fromSettings(Settings::load(args, {}));
}

ConsensusProperties fromYaml(const std::string& yaml) {
    return ConsensusProperties::fromSettings(Settings::load({}, {}, yamlFile(yaml)));
}

TEST(ConsensusProperties, DigestOfShippedValuesAndOfCodeDefaults) {
    const ConsensusProperties ship = shipped();
    const std::string shipText = ship.chainSpecText(kZeroHash);
    // Compared as text first, so a failure shows which field moved; the digest alone would only
    // show that something did.
    EXPECT_EQ(shipText,
              "velmora|17000|21|5|100|100|12000|3000|0x0000000000000000000000000000000000000000|10|3|2000|5|0|2100000|"
              "0.5|2000|2|5|4|1|2|" +
                  kZeroHash);
    EXPECT_EQ(shipText.size(), 186u);
    EXPECT_EQ(ship.chainSpecDigest(kZeroHash), "809294c7b58f332e6ffd9a15f9ebf2b5aa304e41c3ec00adb71486080bd1135a");

    const ConsensusProperties defaults = fromYaml("");  // no consensus key at all
    const std::string defaultText = defaults.chainSpecText(kZeroHash);
    EXPECT_EQ(defaultText,
              "velmora|3|21|5|100|100|270000|30000|0x0000000000000000000000000000000000000000|10|3|2000|5|0|2100000|"
              "0.50000000|2000|2|5|4|1|2|" +
                  kZeroHash);
    // Five characters more than the shipped text: 17000 to 3 takes away 4, the two longer slot
    // times add 1 each and 0.50000000 adds 7 over 0.5.
    EXPECT_EQ(defaultText.size(), 191u);
    EXPECT_EQ(defaults.chainSpecDigest(kZeroHash), "d37f00582555ef26e01c6bc1885da89782e91672802a65b2b1cc82246e30f487");
    EXPECT_EQ(ConsensusProperties().chainSpecDigest(kZeroHash), defaults.chainSpecDigest(kZeroHash));
    // The code defaults of the decimals are held without trailing zeros.
    EXPECT_EQ(defaults.getRewardBlock().scale(), -1);
    EXPECT_EQ(defaults.getAmountPromoterTx().scale(), -3);
    EXPECT_EQ(defaults.getRewardTailFloor().scale(), 8);
}

TEST(ConsensusProperties, DigestFollowsTheWrittenScaleOfDecimals) {
    const std::string base = shipped().chainSpecDigest(kZeroHash);
    // Cuts off one leading field for each step of index and returns the next one. Counting from 0,
    // field 9 is the block reward and field 15 the tail floor.
    const auto field = [](const ConsensusProperties& p, std::size_t index) {
        std::string text = p.chainSpecText(kZeroHash);
        for (std::size_t i = 0; i < index; ++i) text.erase(0, text.find('|') + 1);
        return text.substr(0, text.find('|'));
    };
    EXPECT_EQ(field(fromYaml("consensus:\n  reward-block: 10\n"), 9), "10");
    EXPECT_EQ(field(fromYaml("consensus:\n  reward-block: 10.0\n"), 9), "10.0");
    // 10 and 10.0 are equal in value but differ as text, which is enough for another digest.
    EXPECT_NE(fromYaml("consensus:\n  reward-block: 10\n").chainSpecDigest(kZeroHash),
              fromYaml("consensus:\n  reward-block: 10.0\n").chainSpecDigest(kZeroHash));
    // Unquoted, the floor is read as a number and loses its trailing zeros. The quoted and
    // command-line forms below are taken as text and keep them.
    for (const char* floor : {"0.5", "0.50", "0.50000000"})
        EXPECT_EQ(field(fromYaml(std::string("consensus:\n  reward-tail-floor: ") + floor + "\n"), 15), "0.5") << floor;
    EXPECT_EQ(field(fromYaml("consensus:\n  reward-tail-floor: \"0.50\"\n"), 15), "0.50");
    EXPECT_EQ(field(shipped({"--consensus.reward-tail-floor=0.50"}), 15), "0.50");
    // Here the written .0 is lost, unlike with the 10.0 above.
    EXPECT_EQ(field(fromYaml("consensus:\n  reward-block: 10000000.0\n"), 9), "10000000");
    // The unquoted zero address is a hexadecimal number.
    const ConsensusProperties unquoted =
        fromYaml("consensus:\n  genesis-address: 0x0000000000000000000000000000000000000000\n");
    EXPECT_EQ(unquoted.getGenesisAddress(), "0");
    EXPECT_NE(unquoted.chainSpecDigest(kZeroHash), fromYaml("").chainSpecDigest(kZeroHash));
    // Any setting and the genesis hash change the digest; an empty network id leads with "|".
    EXPECT_NE(shipped({"--consensus.validator-proven-epochs=3"}).chainSpecDigest(kZeroHash), base);
    EXPECT_NE(shipped().chainSpecDigest(std::string(63, '0') + "1"), base);
    const std::string emptyId = shipped({"--consensus.network-id="}).chainSpecText(kZeroHash);
    EXPECT_EQ(emptyId.substr(0, 7), "|17000|");
    // 23 fields need 22 bars; the empty id still keeps its place, so the later fields do not
    // shift.
    EXPECT_EQ(std::count(emptyId.begin(), emptyId.end(), '|'), 22);
}

TEST(ConsensusProperties, EmptyValuesKeepCodeDefaultsAndBadValuesNameTheKey) {
    // An empty number falls back to the code default, unlike the empty network id, which stays
    // empty.
    const ConsensusProperties p = shipped({"--consensus.slash-reporter-bounty=", "--consensus.epoch-height="});
    EXPECT_EQ(p.getSlashReporterBounty(), Decimal(5, 0));
    EXPECT_EQ(p.getEpochHeight(), 3);  // the code default, not the file's 17000
    // Covers text that is no number, a value one above the 32-bit maximum, a word for a decimal
    // and a fraction for an integer.
    for (const char* arg : {"--consensus.epoch-height=abc", "--consensus.epoch-height=2147483648",
                            "--consensus.reward-block=ten", "--consensus.time-slot-duration=1.5"}) {
        try {
            shipped({arg});
            ADD_FAILURE() << arg;
        } catch (const SettingsException& e) {
            // Takes what lies between the leading dashes and the equals sign, here for example
            // consensus.epoch-height.
            const std::string key = std::string(arg).substr(2, std::string(arg).find('=') - 2);
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

TEST(ConsensusProperties, ValuesNoNetworkCanRunWithAreRefused) {
    // Most limits are tried at the last refused and the first accepted value, such as 10001 and
    // 10000 for the fee share.
    const struct {
        const char* key;
        const char* value;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"epoch-height", "0", "must be greater than or equal to 1"},
        {"epoch-height", "1", nullptr},
        {"time-slot-duration", "0", "must be greater than or equal to 1"},
        {"time-slot-interval", "-1", "must be greater than or equal to 0"},
        {"time-slot-interval", "0", nullptr},
        {"block-capacity", "0", "must be greater than or equal to 1"},
        {"promoters-count", "0", "must be greater than or equal to 1"},
        {"producer-candidate-pool-size", "-5", "must be greater than or equal to 1"},
        {"treasury-fee-share-bps", "-1", "must be greater than or equal to 0"},
        {"treasury-fee-share-bps", "0", nullptr},
        {"treasury-fee-share-bps", "10000", nullptr},
        {"treasury-fee-share-bps", "10001", "must be less than or equal to 10000"},
        {"time-slot-interval", "9223372036854775807",
         "must leave time-slot-duration + time-slot-interval within 64 bits"},
        {"rotating-producer-seats", "0", nullptr},
        {"reward-halving-period", "-1", nullptr},
    };
    for (const auto& c : cases) {
        const std::string arg = std::string("--consensus.") + c.key + "=" + c.value;
        SCOPED_TRACE(arg);
        try {
            shipped({arg});
            EXPECT_EQ(c.message, nullptr);
        } catch (const SettingsException& e) {
            // Has to stop the test here, since the message comparison below would otherwise build
            // on a null pointer.
            ASSERT_NE(c.message, nullptr) << e.what();
            // Exactly one violation is expected, which also makes the access to element 0 below
            // valid.
            ASSERT_EQ(e.violations().size(), 1u);
            EXPECT_EQ(e.violations()[0].key, std::string("consensus.") + c.key);
            EXPECT_EQ(e.violations()[0].message, c.message);
            EXPECT_NE(std::string(e.what()).find(std::string("consensus.") + c.key), std::string::npos);
        }
    }
}

TEST(ConsensusProperties, PeriodAndQuorum) {
    // The period is slot duration plus interval: 12000 + 3000 shipped, 270000 + 30000 by default.
    EXPECT_EQ(shipped().getPeriod(), 15000);
    EXPECT_EQ(ConsensusProperties().getPeriod(), 300000);
    // The values follow floor(2n / 3) + 1: 4 gives 2 + 1 = 3 and 21 gives 14 + 1 = 15. Zero
    // members still need a quorum of 1.
    const std::pair<int32_t, int32_t> table[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3},  {4, 3},
                                                 {5, 4}, {6, 5}, {7, 5}, {10, 7}, {21, 15}};
    for (const auto& [n, quorum] : table) EXPECT_EQ(ConsensusProperties::bftQuorum(n), quorum) << n;
    // Doubling the argument gives 4294967294, which needs a wider type; divided by 3 that is
    // 1431655764, plus 1.
    EXPECT_EQ(ConsensusProperties::bftQuorum(INT32_MAX), 1431655765);  // no 32-bit overflow on the way
}

TEST(ConsensusProperties, RewardSchedule) {
    const ConsensusProperties p = shipped();
    // The number of halvings is height / 2100000, rounded down. Height 8400000 has 4, so 10 / 16 =
    // 0.625; height 10500000 has 5, and 0.3125 falls below the floor of 0.5. INT64_MAX gives
    // trillions of halvings and must still end at the floor.
    const std::pair<int64_t, const char*> table[] = {
        {0, "10.00000000"},       {2099999, "10.00000000"}, {2100000, "5.00000000"}, {4199999, "5.00000000"},
        {4200000, "2.50000000"},  {6300000, "1.25000000"},  {8399999, "1.25000000"}, {8400000, "0.62500000"},
        {10499999, "0.62500000"}, {10500000, "0.5"},        {126000000, "0.5"},      {INT64_MAX, "0.5"},
    };
    for (const auto& [height, reward] : table) EXPECT_EQ(p.scheduledReward(height).toPlainString(), reward) << height;
    EXPECT_EQ(p.scheduledReward(10500000).scale(), 1);  // the floor as bound

    ConsensusProperties q;
    q.setRewardBlock(Decimal::parse("1"));
    // With a period of 2, height 2 has one halving, so 1 / 2 meets the floor exactly. The eight
    // decimals show which of the two equal values is returned.
    q.setRewardHalvingPeriod(2);
    q.setRewardTailFloor(Decimal::parse("0.5"));
    EXPECT_EQ(q.scheduledReward(2).toPlainString(), "0.50000000");  // equal in value: the computed one
    // Without halving the block reward comes back as set; neither the floor nor the scale of 8 is
    // applied.
    q.setRewardHalvingPeriod(0);
    q.setRewardBlock(Decimal::parse("0.1"));
    EXPECT_EQ(q.scheduledReward(5).toPlainString(), "0.1");  // below the floor and not rescaled
    q.setRewardHalvingPeriod(-7);
    EXPECT_EQ(q.scheduledReward(5).toPlainString(), "0.1");
    q.setRewardBlock(Decimal::parse("10"));
    q.setRewardHalvingPeriod(1);
    q.setRewardTailFloor(Decimal::parse("0.001"));
    // 10 / 1024 = 0.009765625, cut to eight decimals; rounding half up would end in 3.
    EXPECT_EQ(q.scheduledReward(10).toPlainString(), "0.00976562");
    EXPECT_EQ(q.scheduledReward(59).toPlainString(), "0.001");
    // A negative height is refused, not treated as height 0.
    EXPECT_THROW((void)q.scheduledReward(-1), std::invalid_argument);
}

TEST(ConsensusProperties, TreasuryFeeShare) {
    const ConsensusProperties p = shipped();
    // The shipped share of 2000 basis points is a fifth. 0.01234567 gives 0.002469134, which loses
    // its ninth decimal, and 0.00000004 gives 0.000000008, which becomes zero: shares round down.
    const std::pair<const char*, const char*> table[] = {
        {"0.01", "0.00200000"},
        {"0.01234567", "0.00246913"},
        {"3", "0.60000000"},
        {"0.00000004", "0.00000000"},
    };
    for (const auto& [fee, share] : table) {
        const Decimal s = p.treasuryFeeShare(Decimal::parse(fee));
        EXPECT_EQ(s.toPlainString(), share) << fee;
        EXPECT_EQ(s.scale(), 8);
    }
    ConsensusProperties none;
    // The setter takes -1, which loading from settings refuses, so the calculation itself must
    // treat it like 0. The zero still has eight decimals.
    for (int32_t bps : {0, -1}) {
        none.setTreasuryFeeShareBps(bps);
        EXPECT_EQ(none.treasuryFeeShare(Decimal::parse("3")), Decimal(0, 8));
    }
}

}  // namespace
}  // namespace velmora
