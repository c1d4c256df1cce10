/*
 * Checks how gauges are registered under dotted names, looked up, and written out as Prometheus
 * text. A gauge is a function that is called when a value is wanted, so results follow the source
 * at that moment. Two names that export alike cannot both be registered, although lookup knows
 * just the dotted form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/component/observability/MeterRegistry.h"

namespace velmora {
namespace {

// The suffix goes only when it is a last segment of its own with something before it:
// "velmora.subtotal" stays, and "_total" stays because nothing would be left.
TEST(MeterRegistryTest, ExportedNamesUseUnderscoresAndDropATrailingTotal) {
    struct Case {
        const char* name;
        const char* exported;
    };
    const Case cases[] = {
        {"velmora.block.height", "velmora_block_height"},
        {"velmora.transactions.total", "velmora_transactions"},
        {"velmora.total.count", "velmora_total_count"},
        {"velmora.subtotal", "velmora_subtotal"},
        {"total", "total"},
        {"_total", "_total"},
    };
    for (const Case& c : cases) EXPECT_EQ(MeterRegistry::exportedName(c.name), c.exported) << c.name;
}

TEST(MeterRegistryTest, RefusesNamesThatCannotBeExportedOrAreTaken) {
    MeterRegistry registry(MeterRegistry::Tags{});
    // Registered first so that both its own name and "velmora.a", which has the same exported
    // form, collide with it.
    registry.gauge("velmora.a.total", "a", [] { return 1.0; });
    const std::vector<std::string> refused = {
        "velmora.a.total",  // taken
        "velmora.a",        // exported as velmora_a, like the one above
        "",
        "1velmora",
        "velmora-size",
        "velmora size",
    };
    for (const std::string& name : refused) {
        EXPECT_THROW(registry.gauge(name, "x", [] { return 0.0; }), std::invalid_argument) << name;
    }
    EXPECT_THROW(registry.gauge("velmora.b", "x", nullptr), std::invalid_argument);
    // A refused registration leaves nothing behind, so the first gauge is still the only one.
    EXPECT_EQ(registry.names(), std::vector<std::string>{"velmora.a.total"});
}

TEST(MeterRegistryTest, ScrapeReadsEverySourceAnewAndWritesNaNForAFailedRead) {
    MeterRegistry registry(MeterRegistry::Tags{{"application", "velmora"}});
    double height = 7;
    // The lambda holds `height` by reference, so changing the variable later changes what the next
    // scrape reads.
    registry.gauge("velmora.block.height", "Height of the current chain tip", [&] { return height; });
    registry.gauge("velmora.transactions.total", "Total confirmed transactions on this node",
                   []() -> double { throw std::runtime_error("database down"); });
    registry.gauge("velmora.throughput.tps", "Recent transaction throughput (per second)", [] { return 0.25; });

    // Gauges appear in the order of registration. One failing source costs its own value only,
    // written as "Nan"; the gauge after it is still read and printed.
    EXPECT_EQ(registry.scrape(),
              "# HELP velmora_block_height Height of the current chain tip\n"
              "# TYPE velmora_block_height gauge\n"
              "velmora_block_height{application=\"velmora\"} 7\n"
              "# HELP velmora_transactions Total confirmed transactions on this node\n"
              "# TYPE velmora_transactions gauge\n"
              "velmora_transactions{application=\"velmora\"} Nan\n"
              "# HELP velmora_throughput_tps Recent transaction throughput (per second)\n"
              "# TYPE velmora_throughput_tps gauge\n"
              "velmora_throughput_tps{application=\"velmora\"} 0.25\n");
    height = 8;
    EXPECT_NE(registry.scrape().find("velmora_block_height{application=\"velmora\"} 8\n"), std::string::npos);

    // Names come back sorted, unlike the scrape: throughput precedes transactions here.
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"velmora.block.height", "velmora.throughput.tps",
                                                          "velmora.transactions.total"}));
    ASSERT_TRUE(registry.find("velmora.block.height"));
    EXPECT_EQ(registry.find("velmora.block.height")->value, 8);
    // Lookup turns a throwing source into NaN as the scrape does, instead of letting the exception
    // out.
    EXPECT_TRUE(std::isnan(registry.find("velmora.transactions.total")->value));
    // Looked up by the dotted name only.
    EXPECT_FALSE(registry.find("velmora_block_height"));
    // The name without its ".total" is unknown to the lookup, though registering it would be
    // refused as taken.
    EXPECT_FALSE(registry.find("velmora.transactions"));
}

}  // namespace
}  // namespace velmora
