#include "velmora/util/ChainSpec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// One test: the process-wide state is observed from its first, unset value on.
TEST(ChainSpec, DefaultsThenConfiguredValuesVisibleToAllThreads) {
    EXPECT_EQ(ChainSpec::getNetworkId(), "velmora");
    EXPECT_EQ(ChainSpec::networkIdBytes(), (Bytes{'v', 'e', 'l', 'm', 'o', 'r', 'a'}));
    EXPECT_FALSE(ChainSpec::getGenesisHash().has_value());

    ChainSpec::setNetworkId("n\xc3\xa9t");
    ChainSpec::setGenesisHash("abc123");
    EXPECT_EQ(ChainSpec::networkIdBytes(), (Bytes{'n', 0xc3, 0xa9, 't'}));
    EXPECT_EQ(ChainSpec::getGenesisHash(), "abc123");

    Bytes fresh = ChainSpec::networkIdBytes();
    fresh[0] = 'x';
    EXPECT_EQ(ChainSpec::getNetworkId(), "n\xc3\xa9t");

    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const std::string id = ChainSpec::getNetworkId();
                if (id != "alpha-net" && id != "beta" && id != "n\xc3\xa9t") torn = true;
                (void)ChainSpec::getGenesisHash();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        ChainSpec::setNetworkId(i % 2 ? "alpha-net" : "beta");
        ChainSpec::setGenesisHash(std::to_string(i));
    }
    for (auto& r : readers) r.join();
    EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace velmora
