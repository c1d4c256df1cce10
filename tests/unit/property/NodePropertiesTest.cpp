/*
 * Checks how the node record is bound from settings, validated, and turned into a list of root
 * addresses. Inputs go through Settings::load with an empty environment, either over the embedded
 * files (shipped) or over a YAML text that replaces them (fromYaml), and then into
 * NodeProperties::fromSettings. Refusals come back as SettingsException, which violationsOf turns
 * into a list that can be compared by key, message and order. The address tests separate three
 * outcomes: an entry that is kept, one that is skipped with a warning, and one that stops the
 * load.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"

namespace velmora {
namespace {

using Addresses = std::vector<NetworkAddress>;

NodeProperties shipped(const std::vector<std::string>& args = {}) {
    return NodeProperties::fromSettings(Settings::load(args, {}));
}

NodeProperties fromYaml(const std::string& yaml) {
    // The lambda holds its own copy of the text. Other file names give nullopt, so no embedded
    // value can fill a key that the YAML leaves out.
    const Settings::FileSource files = [yaml](std::string_view name) -> std::optional<std::string> {
        if (name == "application.yml") return yaml;
        return std::nullopt;
    };
    return NodeProperties::fromSettings(Settings::load({}, {}, files));
}

// An empty result means the call was accepted. Exceptions of another type pass through and fail
// the test.
std::vector<SettingsViolation> violationsOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SettingsException& e) {
        return e.violations();
    }
    return {};
}

// Every node key the validation requires, valid, one line each.
const std::vector<std::string> kRequiredLines = {
    "  port: 9199",
    "  protocol-version: \"3.4.0\"",
    "  boss-count: 1",
    "  backlog: 512",
    "  keep-alive: true",
    "  connection-timeout: 3000",
    "  heart-beat-interval: 10000",
    "  peers-number: 3",
    "  config-path: config.json",
    "  explorer-interval: 300000",
    "  expiry: 10000",
    "  sync-expiry: 10000",
    "  peer-penalty: 3600000",
    "  sync-batch-size: 200",
    "  ntp-servers: \"a,b\"",
    "  ntp-offset-threshold: 250",
};

// The match is anchored at the line start and ends with the colon, so omitting "expiry" keeps
// "sync-expiry". A name that matches no line, such as "none", yields the complete file.
std::string yamlWithout(const std::string& omitted) {
    std::string yaml = "node:\n";
    for (const std::string& line : kRequiredLines)
        if (line.find("  " + omitted + ":") != 0) yaml += line + "\n";
    return yaml;
}

TEST(NodeProperties, ShippedValuesAndDerivedOnes) {
    const NodeProperties p = shipped();
    EXPECT_EQ(p.getPort(), 9199);
    EXPECT_EQ(p.getProtocolVersion(), "3.4.0");
    EXPECT_EQ(p.getBacklog(), 512);
    EXPECT_TRUE(p.getKeepAlive());
    EXPECT_EQ(p.getConnectionTimeout(), 3000);
    EXPECT_EQ(p.getHeartBeatInterval(), 10000);
    EXPECT_EQ(p.getPeersNumber(), 3);
    // Derived from the peers number, not read from a key: 3 peers give 2 * 3 + 1 = 7, and the
    // override to 2 at the end of this test gives 5.
    EXPECT_EQ(p.getAllowedConnections(), 7);
    EXPECT_EQ(p.getConfigPath(), "config.json");
    EXPECT_EQ(p.getExpiry(), 10000);
    EXPECT_EQ(p.getSyncExpiry(), 10000);
    EXPECT_EQ(p.getPeerPenalty(), 3600000);
    EXPECT_EQ(p.getTipCheckTimeout(), 120000);
    EXPECT_EQ(p.getSyncBatchSize(), 200);
    EXPECT_EQ(p.getNtpServers().size(), 4u);
    EXPECT_EQ(p.getNtpOffsetThreshold(), 250);
    EXPECT_EQ(p.getRootAddresses(), (Addresses{{"localhost", 9190}, {"localhost", 9191}, {"localhost", 9192}}));
    // The port in the profile's file replaces the 9199 of the base file.
    EXPECT_EQ(shipped({"--profile=fourth"}).getPort(), 9193);
    EXPECT_EQ(shipped({"--node.peers-number=2"}).getAllowedConnections(), 5);
}

TEST(NodeProperties, RefusalsCarryTheStandardMessages) {
    // Limits are tried on both sides: 1 peer is refused and 2 accepted, an expiry of 10001 is
    // refused and 10000 accepted. One value can break two rules at once, as the empty root list
    // does, and then both messages are expected in this order.
    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> refused;  // key, message; empty: accepted
    } cases[] = {
        {{"--node.peers-number=1"}, {{"node.peers-number", "must be greater than or equal to 2"}}},
        {{"--node.peers-number=2"}, {}},
        {{"--node.expiry=10001"}, {{"node.expiry", "must be less than or equal to 10000"}}},
        {{"--node.expiry=10000"}, {}},
        {{"--node.sync-expiry=999"}, {{"node.sync-expiry", "must be greater than or equal to 1000"}}},
        {{"--node.sync-expiry=1000"}, {}},
        {{"--node.tip-check-timeout=9999"}, {{"node.tip-check-timeout", "must be greater than or equal to 10000"}}},
        {{"--node.tip-check-timeout=10000"}, {}},
        {{"--node.root-nodes="},
         {{"node.root-nodes", "must not be empty"}, {"node.root-nodes", "size must be between 1 and 21"}}},
        {{"--node.ntp-servers="}, {{"node.ntp-servers", "must not be empty"}}},
        {{"--node.port=", "--node.keep-alive="},  // an empty value leaves the field absent
         {{"node.port", "must not be null"}, {"node.keep-alive", "must not be null"}}},
        {{"--node.protocol-version="}, {}},  // an empty text is a present text
        {{"--node.tip-check-timeout="}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto violations = violationsOf([&] { shipped(c.args); });
        // Must be an ASSERT: the loop below indexes c.refused with positions from violations, and
        // a longer violations list would read past its end.
        ASSERT_EQ(violations.size(), c.refused.size());
        for (std::size_t i = 0; i < violations.size(); ++i) {
            EXPECT_EQ(violations[i].key, c.refused[i].first);
            EXPECT_EQ(violations[i].message, c.refused[i].second);
            EXPECT_EQ(violations[i].record, "NodeProperties");
        }
    }
    // The table's first row already shows that this value is refused; here the text of what() is
    // checked, which has to give the key, the field and the offending value.
    try {
        shipped({"--node.peers-number=1"});
    } catch (const SettingsException& e) {
        EXPECT_NE(std::string(e.what()).find("node.peers-number (NodeProperties.peersNumber) = \"1\": must be greater "
                                             "than or equal to 2"),
                  std::string::npos)
            << e.what();
    }
}

TEST(NodeProperties, RootListOf21IsAcceptedAnd22Refused) {
    std::string list;
    // Builds "h0:1,h1:1,...,h21:1". The hosts differ because duplicates are dropped from the
    // address list and would lower the count checked below.
    for (int i = 0; i < 22; ++i) list += fmt::format("{}h{}:1", i ? "," : "", i);
    // Cutting at the last comma removes the 22nd entry, h21:1, and leaves exactly the permitted
    // 21.
    const std::string of21 = list.substr(0, list.rfind(','));
    EXPECT_EQ(shipped({"--node.root-nodes=" + of21}).getRootAddresses().size(), 21u);
    const auto violations = violationsOf([&] { shipped({"--node.root-nodes=" + list}); });
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].message, "size must be between 1 and 21");
}

TEST(NodeProperties, MissingKeysAreRefusedExceptThoseWithDefaults) {
    for (const char* key : {"port", "protocol-version", "boss-count", "backlog", "keep-alive", "connection-timeout",
                            "heart-beat-interval", "peers-number", "config-path", "explorer-interval", "expiry",
                            "sync-expiry", "peer-penalty", "sync-batch-size", "ntp-offset-threshold"}) {
        SCOPED_TRACE(key);
        const auto violations = violationsOf([&] { fromYaml(yamlWithout(key)); });
        // The remaining lines are valid, so a second violation would mean that the missing key had
        // disturbed another one.
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_EQ(violations[0].key, std::string("node.") + key);
        EXPECT_EQ(violations[0].message, "must not be null");
    }
    // Kept out of the loop because a missing list is reported as empty, not as null.
    const auto ntp = violationsOf([] { fromYaml(yamlWithout("ntp-servers")); });
    ASSERT_EQ(ntp.size(), 1u);
    EXPECT_EQ(ntp[0].message, "must not be empty");
    // Root nodes and the tip-check time-out have code defaults.
    const NodeProperties p = fromYaml(yamlWithout("none"));
    EXPECT_EQ(p.getRootNodes().size(), 3u);
    EXPECT_EQ(p.getTipCheckTimeout(), 120000);
}

TEST(NodeProperties, RootEntriesAreParsedInOrderWithoutDuplicates) {
    const struct {
        const char* list;
        Addresses expected;
    } cases[] = {
        {"a:1,b:2,a:1", {{"a", 1}, {"b", 2}}},
        {"[::1]:9190", {{"::1", 9190}}},
        {"[::1]:9190:extra", {{"::1", 9190}}},
        // The first colon ends the host and further pieces are ignored.
        {"host:9190:extra", {{"host", 9190}}},
        {"host:9190:", {{"host", 9190}}},
        {"host:9190:x:y", {{"host", 9190}}},
        {":9190", {{"", 9190}}},
        {" Host.Example :+9190 , b:2", {{"Host.Example ", 9190}, {"b", 2}}},
        {"localhost:9190,127.0.0.1:9190", {{"localhost", 9190}, {"127.0.0.1", 9190}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(shipped({std::string("--node.root-nodes=") + c.list}).getRootAddresses(), c.expected);
    }
    // A bare IPv6 literal is split at its first colon: written without brackets it names no port.
    for (const char* bad : {"host", "a:1,,b:2", "a:1,", "::1:9191", "fe80::1:9190", "host::9190", "[::1]9190", "[::1",
                            "a: 9190", "a:9190 x", "a:", "a:x", "a:2147483648", "a:+-1"}) {
        // A trailing or doubled comma leaves an empty entry, which is refused. "::1:9191" splits
        // into an empty host and an empty port; the port is what fails, since ":9190" is accepted
        // above. 2147483648 does not fit a 32-bit integer, unlike 65536, which can be read and is
        // merely skipped.
        SCOPED_TRACE(bad);
        try {
            shipped({std::string("--node.root-nodes=") + bad});
            ADD_FAILURE() << "accepted";
        } catch (const SettingsException& e) {
            EXPECT_NE(std::string(e.what()).find("node.root-nodes"), std::string::npos);
        }
    }
}

TEST(NodeProperties, PortsOutsideTheTcpRangeAreSkippedWithOneWarning) {
    // The 16 slots exceed the three lines expected, so none is overwritten before it is read.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    const NodeProperties p = shipped({"--node.root-nodes=a:0,b:65536,c:-1,d:65535,e:1"});
    // The default logger is shared by the whole process. It is put back before the checks because
    // a failing ASSERT leaves the function early.
    spdlog::set_default_logger(previous);
    // 0, 65536 and -1 fall outside the range, while its two ends, 65535 and 1, are kept in list
    // order.
    EXPECT_EQ(p.getRootAddresses(), (Addresses{{"d", 65535}, {"e", 1}}));
    const std::vector<std::string> lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("warning"), std::string::npos);
    EXPECT_NE(lines[0].find("\"a:0\""), std::string::npos);
    EXPECT_NE(lines[1].find("port 65536 is outside 1-65535"), std::string::npos);
}

TEST(NodeProperties, SetMyselfRemovesOnlyTheNodesOwnAddress) {
    NodeProperties p = shipped({"--node.root-nodes=localhost:9190,127.0.0.1:9190,b:2"});
    // Hosts are compared as text: localhost:9190 stays although it commonly means the same
    // machine.
    p.setMyself(NodeInfo("02ab", NetworkAddress("127.0.0.1", 9190)));
    EXPECT_EQ(p.getRootAddresses(), (Addresses{{"localhost", 9190}, {"b", 2}}));
    p.setMyself(NodeInfo("02ab", NetworkAddress("elsewhere", 1)));
    EXPECT_EQ(p.getRootAddresses().size(), 2u);
    EXPECT_EQ(p.getRootNodes().size(), 3u);  // the bound list is unchanged
}

TEST(NodeProperties, AHugePeersNumberSaturatesTheConnectionLimit) {
    // Twice this number plus one is 4294967295, more than a 32-bit signed integer holds, so the
    // limit stops at 2147483647 instead of wrapping to a negative count.
    EXPECT_EQ(shipped({"--node.peers-number=2147483647"}).getAllowedConnections(), 2147483647);
}

}  // namespace
}  // namespace velmora
