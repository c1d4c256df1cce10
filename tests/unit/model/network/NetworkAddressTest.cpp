/*
 * Checks that network addresses and node infos compare by their exact parts and that their hashes
 * agree with that equality inside unordered sets.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "velmora/model/network/NetworkAddress.h"
#include "velmora/model/network/NodeInfo.h"

namespace velmora {
namespace {

TEST(NetworkAddress, EqualByExactHostAndPort) {
    const NetworkAddress a("node.example", 7000);
    EXPECT_EQ(a.getHost(), "node.example");
    EXPECT_EQ(a.getPort(), 7000);
    EXPECT_EQ(a, NetworkAddress("node.example", 7000));
    EXPECT_NE(a, NetworkAddress("Node.example", 7000));
    EXPECT_NE(a, NetworkAddress("node.example", 7001));
    // An empty host and a negative port are accepted by the constructor, which does not validate
    // them.
    EXPECT_EQ(NetworkAddress("", -1).getHost(), "");

    std::unordered_set<NetworkAddress> set{a, NetworkAddress("node.example", 7000),
                                           NetworkAddress("NODE.EXAMPLE", 7000)};
    // The second element equals the first and collapses into it; the upper-case host is a
    // different address, so 2 remain.
    EXPECT_EQ(set.size(), 2u);
}

TEST(NodeInfo, EqualWhenUidAndAddressAreEqual) {
    const NodeInfo info("02ab", NetworkAddress("h", 1));
    EXPECT_EQ(info.getUid(), "02ab");
    EXPECT_EQ(info.getAddress(), NetworkAddress("h", 1));
    EXPECT_EQ(info, NodeInfo("02ab", NetworkAddress("h", 1)));
    EXPECT_NE(info, NodeInfo("02ac", NetworkAddress("h", 1)));
    EXPECT_NE(info, NodeInfo("02ab", NetworkAddress("h", 2)));

    std::unordered_set<NodeInfo> set{info, NodeInfo("02ab", NetworkAddress("h", 1)),
                                     NodeInfo("02ab", NetworkAddress("h", 2))};
    // An equal uid is not enough to merge entries: port 2 makes the third one distinct, while the
    // first two count once.
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace velmora
