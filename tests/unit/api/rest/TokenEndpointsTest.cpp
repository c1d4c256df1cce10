/*
 * Reads tokens, holders and balances back through the REST routes and compares them as JSON text.
 * SetUp commits a small set of token and balance states, and the tests derive their expected pages
 * from the order of those commits. Token ids are matched exactly, whereas holder addresses are
 * accepted in several spellings. Comparing written JSON instead of parsed numbers keeps large
 * amounts exact and also pins the member order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "api/rest/RestWorld.h"
#include "velmora/api/rest/TokenEndpoints.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/util/AddressUtils.h"

namespace velmora::test {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The token resource over committed token states: "tok-a" (18 decimals, a cap above 2^64) and "tok-b", the
// user holding both, B holding "tok-a" and C a balance of "tok-a" that fell to 0. Written one by one, so row
// ids rise in this order.
class TokenEndpointsTest : public RestWorld {
protected:
    void SetUp() override {
        RestWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        TokenEndpoints::addTo(router, *ledger->ctx.tokenStateService, *ledger->ctx.tokenBalanceStateService);
        const std::vector<std::shared_ptr<const State>> states = {
            std::make_shared<TokenState>("tok-a", "VLM", "Velmora", 18, BigInt(CAP), BigInt(150), userKey().address()),
            std::make_shared<TokenState>("tok-b", "TWO", "Second", 0, BigInt(10), BigInt(10), keyB().address()),
            std::make_shared<TokenBalanceState>("tok-a", userKey().address(), BigInt(100)),
            std::make_shared<TokenBalanceState>("tok-a", keyB().address(), BigInt(50)),
            std::make_shared<TokenBalanceState>("tok-a", keyC().address(), BigInt(0)),
            std::make_shared<TokenBalanceState>("tok-b", userKey().address(), BigInt(10)),
        };
        // One commit per state fixes the order that the newest-first expectations rely on; a
        // single batch would leave it to the commit itself.
        for (const auto& state : states) ledger->commitStates({state});
    }

    // Each item is turned back into JSON text so that whole rows can be compared with what
    // balance() builds.
    static std::vector<std::string> items(const Answer& answer) {
        std::vector<std::string> out;
        for (const auto& item : answer.list()) out.push_back(item.write());
        return out;
    }
    // Members must stand in the order the endpoint writes them, because the comparison is textual.
    // The amount goes in without quotes, as a JSON number.
    static std::string balance(const std::string& token, const TestKey& holder, const std::string& amount) {
        return R"({"tokenId":")" + token + R"(","holder":")" + holder.address() + R"(","balance":)" + amount + "}";
    }

    static constexpr const char* CAP = "340282366920938463463374607431768211455";  // 2^128 - 1
};

TEST_P(TokenEndpointsTest, ATokenIsShownWithItsExactAmountsAndFoundOnlyByItsExactId) {
    const Answer found = get("/api/v1/tokens/tok-a");
    ASSERT_EQ(found.status, 200) << found.payload.write();
    // The cap has 39 digits and must appear in full as a number; a 64-bit integer or a double on
    // the way would change it.
    EXPECT_EQ(found.payload.write(), R"({"tokenId":"tok-a","symbol":"VLM","name":"Velmora","decimals":18,"cap":)" +
                                         std::string(CAP) + R"(,"totalSupply":150,"issuer":")" + userKey().address() +
                                         R"("})");
    // "TOK-A" shows that ids are case-sensitive. "balances" is also a fixed segment of the balance
    // route, but with no address after it the word is looked up as a token id.
    for (const std::string id : {"TOK-A", "tok-z", "balances"}) {
        const Answer missing = get("/api/v1/tokens/" + id);
        EXPECT_EQ(missing.status, 404) << id;
        // member() returns written JSON, so the expected text carries its own quotes.
        EXPECT_EQ(missing.member("message"), "\"Token " + id + " not found\"") << id;
    }

    // Newest first whatever the sort asks for.
    const Answer list = get("/api/v1/tokens?sortBy=symbol&sortDirection=ASC");
    ASSERT_EQ(list.status, 200) << list.payload.write();
    EXPECT_EQ(list.member("total"), "2");
    ASSERT_EQ(list.list().size(), 2u);
    EXPECT_EQ(list.list()[0].find("tokenId")->asString(), "tok-b");
}

TEST_P(TokenEndpointsTest, HoldersAndBalancesArePagedNewestFirstWithZeroBalancesKept) {
    const std::string user = userKey().address();
    const std::string checksum = AddressUtils::toChecksumAddress(user);
    struct Case {
        std::string target;
        std::vector<std::string> items;
        std::string total;
    };
    // Holders of "tok-a" were written as user, B, C, so they are listed as C, B, user. Pages count
    // from 0: size=1&page=1 is the second row, B with 50, while the total stays 3. An unknown
    // token or a holder without balances gives an empty page with status 200, not a 404. For the
    // user, "tok-b" was written last and leads, so page 1 of size 1 holds "tok-a". The checksum
    // and upper-case spellings find the same rows; the upper-case one keeps its "0x" in lower
    // case.
    const std::vector<Case> cases = {
        {"/api/v1/tokens/tok-a/holders",
         {balance("tok-a", keyC(), "0"), balance("tok-a", keyB(), "50"), balance("tok-a", userKey(), "100")},
         "3"},
        {"/api/v1/tokens/tok-a/holders?size=1&page=1&sortBy=balance&sortDirection=DESC",
         {balance("tok-a", keyB(), "50")},
         "3"},
        {"/api/v1/tokens/TOK-A/holders", {}, "0"},
        {"/api/v1/tokens/tok-z/holders", {}, "0"},
        {"/api/v1/tokens/balances/" + user,
         {balance("tok-b", userKey(), "10"), balance("tok-a", userKey(), "100")},
         "2"},
        {"/api/v1/tokens/balances/" + checksum + "?size=1", {balance("tok-b", userKey(), "10")}, "2"},
        {"/api/v1/tokens/balances/0x" + upper(user.substr(2)) + "?page=1&size=1",
         {balance("tok-a", userKey(), "100")},
         "2"},
        {"/api/v1/tokens/balances/" + recipientKey().address(), {}, "0"},
    };
    for (const auto& c : cases) {
        const Answer answer = get(c.target);
        // Must stop the test on failure, since items() dereferences a list that a refusal does not
        // have.
        ASSERT_EQ(answer.status, 200) << c.target << " " << answer.payload.write();
        EXPECT_EQ(items(answer), c.items) << c.target;
        EXPECT_EQ(answer.member("total"), c.total) << c.target;
    }
    // The page request's own checks still apply.
    for (const std::string& target :
         std::vector<std::string>{"/api/v1/tokens?sortBy=9lives", "/api/v1/tokens/tok-a/holders?size=0",
                                  "/api/v1/tokens/balances/" + user + "?page=-1"}) {
        // The sort does not change the order of these lists, yet its name is still checked, as are
        // a size of 0 and a negative page.
        EXPECT_EQ(get(target).status, 400) << target;
    }
}

VELMORA_INSTANTIATE_DB_TEST(TokenEndpointsTest);

}  // namespace
}  // namespace velmora::test
