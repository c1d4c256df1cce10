/*
 * Checks that a chain spec carries its network id as UTF-8 bytes and a genesis hash that is absent
 * until fixed, after which only the same value may be given again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/util/ChainSpec.h"

namespace velmora {
namespace {

TEST(ChainSpec, NetworkIdBytesAreItsUtf8AndEachSpecIsItsOwn) {
    ChainSpec velmora("velmora");
    ChainSpec other("n\xc3\xa9t");
    EXPECT_EQ(velmora.networkIdBytes(), (Bytes{'v', 'e', 'l', 'm', 'o', 'r', 'a'}));
    EXPECT_EQ(other.networkIdBytes(), (Bytes{'n', 0xc3, 0xa9, 't'}));
    EXPECT_EQ(other.getNetworkId(), "n\xc3\xa9t");
    EXPECT_FALSE(velmora.getGenesisHash().has_value());
    other.fixGenesisHash("abc123");
    EXPECT_EQ(other.getGenesisHash(), "abc123");
    EXPECT_FALSE(velmora.getGenesisHash().has_value());
}

TEST(ChainSpec, GenesisHashIsFixedOnceAndSeenByEveryThread) {
    ChainSpec spec("velmora");
    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // A reader may run before or after the fix, so an absent hash is as valid as
                // "cafe"; any other text would mean a half-written value was seen.
                auto hash = spec.getGenesisHash();
                if (hash && *hash != "cafe") torn = true;
            }
        });
    }
    spec.fixGenesisHash("cafe");
    for (auto& r : readers) r.join();
    EXPECT_FALSE(torn);
    spec.fixGenesisHash("cafe");  // the same value again is no change
    // A different value raises and must leave "cafe" in place, which the next line confirms.
    EXPECT_THROW(spec.fixGenesisHash("beef"), std::logic_error);
    EXPECT_EQ(spec.getGenesisHash(), "cafe");
}

}  // namespace
}  // namespace velmora
