/*
 * Sends requests to the wallet REST routes over a seeded ledger and checks the balance, nonce and
 * address validation answers. Balance and nonce are read together as one short text, so a test can
 * follow both as transfers and registrations are left pending. Address spellings are derived from
 * real test keys by changing letter case or length, which shows what the address check accepts.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "api/rest/RestWorld.h"
#include "velmora/api/rest/WalletEndpoints.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/AddressUtils.h"

namespace velmora::test {
namespace {

// The checksum spelling with the case of its first letter turned.
std::string oneLetterTurned(const std::string& address) {
    std::string out = AddressUtils::toChecksumAddress(address);
    // Starts after "0x", since turning the x would test the prefix and not the checksum.
    for (std::size_t i = 2; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (std::isalpha(c)) {
            out[i] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
            return out;
        }
    }
    // Reached only if the address has no letters; it then comes back unchanged, so the caller has
    // to check that the two spellings differ.
    return out;
}

// Leaves the "0x" prefix in lower case, because "0X" is refused on its own account.
std::string upperDigits(const std::string& address) {
    std::string out = address;
    for (std::size_t i = 2; i < out.size(); ++i)
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

// The wallet resource over the seeded chain, whose user holds 1000 coins.
class WalletEndpointsTest : public RestWorld {
protected:
    void SetUp() override {
        RestWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        WalletEndpoints::addTo(router, *ledger->ctx.stateManager, *ledger->ctx.txManager);
    }

    // Balance and nonce of one spelling, as "balance nonce", or the refusal.
    std::string figures(const std::string& address) {
        const Answer balance = get("/api/v1/wallets/" + address);
        const Answer nonce = get("/api/v1/wallets/" + address + "/nonce");
        // If either request fails, both statuses and bodies are returned, so a refusal has to
        // match on both routes.
        if (balance.status != 200 || nonce.status != 200) {
            return std::to_string(balance.status) + " " + balance.payload.write() + " " + std::to_string(nonce.status) +
                   " " + nonce.payload.write();
        }
        return balance.payload.write() + " " + nonce.payload.write();
    }
};

TEST_P(WalletEndpointsTest, EverySpellingOfAnAddressGetsTheSameFiguresAndOthersAreRefused) {
    const std::string user = userKey().address();
    ASSERT_NE(oneLetterTurned(user), AddressUtils::toChecksumAddress(user)) << "the address needs a letter";
    const std::string refused = R"(400 [{"message":"Address is not valid"}] 400 [{"message":"Address is not valid"}])";
    struct Case {
        std::string address;
        std::string figures;
    };
    // Letters all in one case carry no checksum and pass, as does the exact checksum spelling; a
    // single turned letter breaks the checksum. An address has 42 characters, so the last two rows
    // are one short and one too long. A key without an account gives a plain 0, without the eight
    // decimals of a stored balance.
    const std::vector<Case> cases = {
        {user, "1000.00000000 0"},
        {AddressUtils::toChecksumAddress(user), "1000.00000000 0"},
        {upperDigits(user), "1000.00000000 0"},
        {recipientKey().address(), "0 0"},  // no account, nothing pending
        {oneLetterTurned(user), refused},
        {"0X" + user.substr(2), refused},
        {user.substr(0, 41), refused},
        {user + "0", refused},
    };
    for (const auto& c : cases) EXPECT_EQ(figures(c.address), c.figures) << c.address;
}

// Each pending transfer costs its amount plus a fee of 0.01: 1000 - 2 * 10.01 = 979.98. The
// registration takes off another 11, leaving 968.98. The nonce answer goes up by one with each
// pending transaction.
TEST_P(WalletEndpointsTest, PendingCostsAreTakenOffAndNeverLeaveLessThanZero) {
    const std::string user = AddressUtils::toChecksumAddress(userKey().address());
    ledger->pendTransfer(userKey(), 0, "10");
    ledger->pendTransfer(userKey(), 1, "10");
    EXPECT_EQ(figures(user), "979.98000000 2");
    ledger->pendRegistration(userKey(), 2, keyB().publicHex());  // a deposit of 10 and a fee of 1
    EXPECT_EQ(figures(user), "968.98000000 3");
    // 990 is more than the 968.98 left, so the balance stops at 0, yet the transaction still
    // counts in the nonce.
    ledger->pendTransfer(userKey(), 3, "990");
    EXPECT_EQ(figures(user), "0 4");
}

TEST_P(WalletEndpointsTest, TheAddressCheckAnswersAPassingBodyAsItCame) {
    const std::string user = userKey().address();
    const std::string checksum = AddressUtils::toChecksumAddress(user);
    struct Case {
        std::string body;
        int status;
        std::string payload;
    };
    // A passing answer holds just the address in the spelling it was sent, without the extra
    // member. The blank check and the address check both run: empty text and spaces fail the two,
    // while a null or absent address fails only the first. A number is not turned into text; it
    // fails earlier, with a differently shaped body.
    const std::vector<Case> cases = {
        {R"({"address":")" + user + "\"}", 200, R"({"address":")" + user + "\"}"},
        {R"({"address":")" + checksum + R"(","other":1})", 200, R"({"address":")" + checksum + "\"}"},
        {"{}", 400, R"([{"message":"must not be blank"}])"},
        {R"({"address":null})", 400, R"([{"message":"must not be blank"}])"},
        {R"({"address":""})", 400, R"([{"message":"must not be blank"},{"message":"Address is not valid"}])"},
        {R"({"address":"  "})", 400, R"([{"message":"must not be blank"},{"message":"Address is not valid"}])"},
        {R"({"address":")" + oneLetterTurned(user) + "\"}", 400, R"([{"message":"Address is not valid"}])"},
        {R"({"address":7})", 400, R"({"status":400,"message":"Malformed JSON request","type":null})"},
    };
    for (const auto& c : cases) {
        const Answer answer = call("POST", "/api/v1/wallets/validateAddress", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.payload.write(), c.payload) << c.body;
    }
}

VELMORA_INSTANTIATE_DB_TEST(WalletEndpointsTest);

}  // namespace
}  // namespace velmora::test
