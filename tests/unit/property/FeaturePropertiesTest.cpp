// The three unvalidated records: API rate limit, release check and faucet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/property/ApiRateLimitProperties.h"
#include "velmora/property/FaucetProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"
#include "velmora/property/UpdateProperties.h"

namespace velmora {
namespace {

// The empty braces are the environment map, so variables set on the test machine cannot change a
// result; what counts is the shipped files plus the given arguments.
Settings embedded(const std::vector<std::string>& args = {}) { return Settings::load(args, {}); }

TEST(FeatureProperties, ShippedValuesAndCodeDefaults) {
    const ApiRateLimitProperties api = ApiRateLimitProperties::fromSettings(embedded());
    EXPECT_TRUE(api.getEnabled());
    EXPECT_EQ(api.getPerSecond(), 20.0);
    EXPECT_EQ(api.getBurst(), 40);
    EXPECT_FALSE(api.getTrustProxy());
    EXPECT_EQ(api.getRpcMaxBodyBytes(), 524288);
    EXPECT_EQ(api.getRpcMaxBatch(), 50);

    const UpdateProperties update = UpdateProperties::fromSettings(embedded());
    EXPECT_TRUE(update.getEnabled());
    EXPECT_EQ(update.getIntervalHours(), 24);
    EXPECT_EQ(update.getUrl().rfind("https://", 0), 0u);
    // 17 is the length of "/node/latest.json" (6 for "/node/", 11 for the rest). A URL shorter
    // than that would make substr throw instead of failing the comparison.
    EXPECT_EQ(update.getUrl().substr(update.getUrl().size() - 17), "/node/latest.json");
    // The code default and the shipped URL are written in two places; this keeps them in step.
    EXPECT_EQ(UpdateProperties().getUrl(), update.getUrl());

    // No faucet key is shipped: the record holds its code defaults.
    const FaucetProperties faucet = FaucetProperties::fromSettings(embedded());
    EXPECT_EQ(faucet.getSecret(), std::nullopt);
    EXPECT_EQ(faucet.getAmount(), Decimal::parse("10"));
    EXPECT_EQ(faucet.getFee(), Decimal::parse("0.01"));
    EXPECT_EQ(faucet.getCooldownHours(), 24);
}

TEST(FeatureProperties, OverridesAreUsedUnchangedAndEmptyValuesKeepDefaults) {
    // Zero, negative and blank values are used on purpose: these records take what can be read and
    // check no range.
    const Settings s = embedded(
        {"--node.api-rate-limit.per-second=0.5", "--node.api-rate-limit.burst=0", "--node.api-rate-limit.enabled=false",
         "--node.update.interval-hours=0", "--node.update.url=", "--velmora.faucet.secret= ab12 ",
         "--velmora.faucet.amount=0.123456789", "--velmora.faucet.fee=", "--velmora.faucet.cooldown-hours=-3"});
    const ApiRateLimitProperties api = ApiRateLimitProperties::fromSettings(s);
    EXPECT_EQ(api.getPerSecond(), 0.5);
    EXPECT_EQ(api.getBurst(), 0);
    EXPECT_FALSE(api.getEnabled());
    const UpdateProperties update = UpdateProperties::fromSettings(s);
    EXPECT_EQ(update.getIntervalHours(), 0);
    // An empty text is a value and replaces the shipped URL, whereas the empty fee below is no
    // number and leaves 0.01 standing.
    EXPECT_EQ(update.getUrl(), "");
    const FaucetProperties faucet = FaucetProperties::fromSettings(s);
    EXPECT_EQ(faucet.getSecret(), " ab12 ");  // the faucet trims it when it uses it
    EXPECT_EQ(faucet.getAmount().scale(), 9);
    EXPECT_EQ(faucet.getFee(), Decimal::parse("0.01"));
    EXPECT_EQ(faucet.getCooldownHours(), -3);
    // Present but empty gives "", not the nullopt seen when the key is absent.
    EXPECT_EQ(FaucetProperties::fromSettings(embedded({"--velmora.faucet.secret="})).getSecret(), "");
}

TEST(FeatureProperties, UnreadableValuesStopTheStartNamingTheKey) {
    for (const char* arg : {"--node.api-rate-limit.burst=lots", "--node.api-rate-limit.per-second=fast",
                            "--node.update.enabled=perhaps", "--velmora.faucet.amount=1,5"}) {
        SCOPED_TRACE(arg);
        // Skips the two dashes and stops before '='. For "--node.update.enabled=perhaps" the sign
        // is at 21, so 19 characters are taken: node.update.enabled.
        const std::string key = std::string(arg).substr(2, std::string(arg).find('=') - 2);
        try {
            const Settings s = embedded({arg});
            // Each argument spoils one record, so the three are built in turn and whichever
            // refuses ends the try block.
            ApiRateLimitProperties::fromSettings(s);
            UpdateProperties::fromSettings(s);
            FaucetProperties::fromSettings(s);
            ADD_FAILURE() << "accepted";
        } catch (const SettingsException& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace velmora
