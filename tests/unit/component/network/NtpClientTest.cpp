/*
 * Checks how server entries are split into host and port, and how one query runs against a test
 * responder. The fixture fixes one clock and hands it to both sides, so no time passes between the
 * four timestamps and offsets can be compared exactly. A client has to be opened before it can
 * query, and each waiting case costs its 300 ms timeout.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/ntp/SntpResponder.h"
#include "velmora/component/network/NtpClient.h"
#include "velmora/component/network/NtpPacket.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

using test::SntpResponder;

// An entry without a port takes 123. An IPv6 address needs brackets to carry a port: in a bare
// "fe80::1:2" the last group stays part of the host. Port 0, 65536, signs and trailing letters are
// refused.
TEST(NtpClientTest, ServerEntriesNameAHostAndAPort) {
    const struct {
        std::string entry;
        std::string host;
        int32_t port;  // 0: refused
    } cases[] = {
        {"0.pool.ntp.org", "0.pool.ntp.org", 123},
        {"127.0.0.1:12345", "127.0.0.1", 12345},
        {"localhost:1", "localhost", 1},
        {"[::1]:65535", "::1", 65535},
        {"[::1]", "::1", 123},
        {"::1", "::1", 123},
        {"fe80::1:2", "fe80::1:2", 123},
        {"", "", 0},
        {":123", "", 0},
        {"host:", "", 0},
        {"host:0", "", 0},
        {"host:65536", "", 0},
        {"host:12a", "", 0},
        {"host:+12", "", 0},
        {"[::1", "", 0},
        {"[]:123", "", 0},
        {"[::1]123", "", 0},
        {"[::1]:", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        if (c.port == 0) {
            EXPECT_THROW(NtpClient::parseServer(c.entry), std::invalid_argument);
        } else {
            EXPECT_EQ(NtpClient::parseServer(c.entry), (NtpClient::ServerAddress{c.host, c.port}));
        }
    }
}

class NtpClientExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { clock.setFixed(1798761600000LL); }
    // The function reads the fixture's clock at each call through `this`, so a responder holding
    // it must not outlive the fixture.
    std::function<int64_t()> pinned() {
        return [this] { return clock.nowMillis(); };
    }
    // Declared before `client`, whose initialiser uses it; members are initialised in declaration
    // order.
    Clock clock;
    NtpClient client{clock, std::chrono::milliseconds(300)};
};

// With the clock fixed t4 equals t1, so both legs differ by -300 and their mean is -300 too.
TEST_F(NtpClientExchangeTest, AnAnswerGivesTheServersOffset) {
    SntpResponder server(-300, SntpResponder::Mode::ANSWER, pinned());
    client.open();
    const auto exchange = client.query(server.entry());
    EXPECT_EQ(exchange.t1, clock.nowMillis());
    EXPECT_EQ(exchange.t2, clock.nowMillis() - 300);
    EXPECT_EQ(exchange.t3, clock.nowMillis() - 300);
    EXPECT_EQ(exchange.offsetMillis(), -300);
}

// The fixed clock makes the time part of both requests equal, so only the random bits can tell
// them apart. The shift drops those bits and leaves the equal part.
TEST_F(NtpClientExchangeTest, RequestsAtTheSameInstantDifferInTheirLowBits) {
    SntpResponder server(0, SntpResponder::Mode::ANSWER, pinned());
    client.open();
    client.query(server.entry());
    const auto first = server.lastTransmit();
    client.query(server.entry());
    const auto second = server.lastTransmit();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(*first >> NtpPacket::RANDOM_FRACTION_BITS, *second >> NtpPacket::RANDOM_FRACTION_BITS);
}

// A packet from another port is ignored and the wait runs out, whereas a wrong originate timestamp
// from the right port ends the query at once with its own message.
TEST_F(NtpClientExchangeTest, OnlyTheAskedServersOwnAnswerCounts) {
    const struct {
        const char* name;
        SntpResponder::Mode mode;
        bool timesOut;
        std::string message;
    } cases[] = {
        {"silent", SntpResponder::Mode::SILENT, true, "no answer within 300 ms"},
        {"answer from another port", SntpResponder::Mode::OTHER_PORT, true, "no answer within 300 ms"},
        {"answer to another request", SntpResponder::Mode::WRONG_ORIGINATE, false,
         "NTP answer's originate timestamp does not match the request"},
    };
    client.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SntpResponder server(0, c.mode, pinned());
        try {
            client.query(server.entry());
            ADD_FAILURE() << "answered";
        } catch (const NtpTimeoutException& e) {
            EXPECT_TRUE(c.timesOut);
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.timesOut);
            EXPECT_EQ(e.what(), c.message);
        }
        // Exactly one request per query: a failed exchange is not repeated by the client itself.
        EXPECT_EQ(server.requests(), 1);
    }
}

TEST_F(NtpClientExchangeTest, AClosedClientAsksNobody) {
    SntpResponder server(0, SntpResponder::Mode::ANSWER, pinned());
    EXPECT_FALSE(client.isOpen());
    EXPECT_THROW(client.query(server.entry()), std::runtime_error);
    client.open();
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.query(server.entry()).offsetMillis(), 0);
    client.close();
    // Closing twice is allowed and leaves the client closed.
    client.close();
    EXPECT_FALSE(client.isOpen());
    EXPECT_THROW(client.query(server.entry()), std::runtime_error);
    // Only the query made while open reached the server; the two refused ones sent nothing.
    EXPECT_EQ(server.requests(), 1);
}

}  // namespace
}  // namespace velmora
