/*
 * Calls the account, balance, token and paging methods of the RPC interface on a test ledger and
 * checks their JSON results and errors. Tests commit states or leave transactions pending, then
 * compare committed figures with spendable ones. Parameters are sent both as named objects and as
 * positional arrays. Address and paging errors are tried on two methods each, with the same
 * message expected from both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/rpc/RpcWorld.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"

namespace velmora::test {
namespace {

class RpcAccountsTest : public RpcWorld {
protected:
    std::string addr(const TestKey& key) { return R"({"address":")" + key.address() + R"("})"; }
};

// The prefix has to be a lower-case "0x", but the digits may be in either case and come back in
// lower case.
TEST_P(RpcAccountsTest, AddressesMustBeHexOfFortyDigitsAndAreLowerCased) {
    const std::string hex40 = "ABCDEFabcdef0123456789ABCDEFabcdef012345";
    std::string lower = hex40;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(member(call("velmora_getAccount", R"({"address":"0x)" + hex40 + R"("})"), "address"),
              R"("0x)" + lower + R"(")");

    struct Case {
        std::string params;
        std::string message;
    };
    // Two kinds of refusal meet here. A number is first read as text, so 12345 fails as an
    // address, whereas true already fails as a parameter that is not a string.
    const std::vector<Case> refused = {
        {R"({"address":"0X)" + hex40 + R"("})", "Invalid address '0X" + hex40 + "'"},
        {R"({"address":"0x)" + hex40.substr(1) + R"("})", "Invalid address '0x" + hex40.substr(1) + "'"},
        {R"({"address":"0x)" + hex40 + R"(a"})", "Invalid address '0x" + hex40 + "a'"},
        {R"({"address":"0x)" + hex40 + R"( "})", "Invalid address '0x" + hex40 + " '"},
        {R"({"address":12345})", "Invalid address '12345'"},
        {R"({"address":true})", "Parameter 'address' must be a string"},
        {R"({"address":null})", "Missing parameter 'address'"},
        // The address is checked before the paging parameters.
        {R"({"address":"nope","page":-1})", "Invalid address 'nope'"},
    };
    for (const Case& c : refused) {
        for (const char* method : {"velmora_getAccount", "velmora_getTokenBalances"}) {
            const RpcError e = fail(method, c.params);
            EXPECT_EQ(e.code, RpcErrors::INVALID_PARAMS) << c.params;
            EXPECT_EQ(e.message, c.message) << method << " " << c.params;
        }
    }
}

// Follows one account as its pending debits grow, and checks that the committed figures stay put
// while the spendable balance and the next nonce move.
TEST_P(RpcAccountsTest, SpendableIsCommittedMinusPendingDebitsAndNeverBelowZero) {
    // Never seen on the chain: scale-0 zeros.
    EXPECT_EQ(call("velmora_getAccount", addr(keyC())).write(),
              R"({"address":")" + keyC().address() +
                  R"(","balance":0,"committedBalance":0,"nextNonce":0,"committedNonce":0,"pendingCount":0,)"
                  R"("isValidatorWallet":true})");
    EXPECT_EQ(member(call("velmora_getAccount", addr(recipientKey())), "isValidatorWallet"), "false");

    ledger->pendTransfer(userKey(), 0, "10");
    ledger->pendTransfer(userKey(), 1, "10");
    const Json account = call("velmora_getAccount", addr(userKey()));
    // Two transfers of 10 with a fee of 0.01 each are still pending: 1000 - 20.02 = 979.98.
    EXPECT_EQ(member(account, "balance"), "979.98000000");
    EXPECT_EQ(member(account, "committedBalance"), "1000.00000000");
    EXPECT_EQ(member(account, "nextNonce"), "2");
    EXPECT_EQ(member(account, "committedNonce"), "0");
    EXPECT_EQ(member(account, "pendingCount"), "2");
    EXPECT_EQ(call("velmora_getBalance", "[\"" + userKey().address() + "\"]").write(), "979.98000000");
    EXPECT_EQ(call("velmora_getNonce", addr(userKey())).write(), "2");
    // A pending registration counts like a transfer in the nonce, and its deposit is a debit.
    ledger->pendRegistration(userKey(), 2, keyB().publicHex());
    EXPECT_EQ(call("velmora_getNonce", addr(userKey())).write(), "3");
    // The deposit of 10 and the fee of 1 both come off: 979.98 - 11 = 968.98.
    EXPECT_EQ(call("velmora_getBalance", addr(userKey())).write(), "968.98000000");

    // More than what is left, so the spendable balance is held at zero instead of going negative.
    ledger->pendTransfer(userKey(), 3, "990");
    EXPECT_EQ(call("velmora_getBalance", addr(userKey())).write(), "0");

    // A stored zero keeps its scale; the spendable zero does not.
    ledger->commitStates({std::make_shared<AccountState>(recipientKey().address(), Decimal::parse("0.00000000"), 5)});
    const Json zero = call("velmora_getAccount", addr(recipientKey()));
    EXPECT_EQ(member(zero, "committedBalance"), "0E-8");
    EXPECT_EQ(member(zero, "balance"), "0");
    EXPECT_EQ(member(zero, "committedNonce"), "5");
}

// Confirmed transfers are split into pages, while the pending list comes in full with each page,
// whichever page is asked for.
TEST_P(RpcAccountsTest, AnAddressListsItsConfirmedTransfersPagedAndAllItsPendingOnes) {
    // Nonces 0 to 4 are confirmed by the block that follows; nonce 5 is added afterwards and so
    // remains pending.
    for (int i = 0; i < 5; ++i) ledger->pendTransfer(userKey(), i, "1");
    commitBlock();
    ledger->pendTransfer(userKey(), 5, "1");
    // Sent to the user by someone else and still pending: not shown.
    ledger->commitStates({std::make_shared<AccountState>(keyB().address(), Decimal::parse("50.00000000"), 0)});
    ledger->pendTransfer(keyB(), 0, "1");

    const Json first = call("velmora_getTransactionsByAddress", "[\"" + userKey().address() + "\",0,2]");
    EXPECT_EQ(keys(first), "total,page,pageSize,totalPages,list,pending");
    EXPECT_EQ(member(first, "total"), "5");
    // Five transfers in pages of two make three pages, the last one with a single entry.
    EXPECT_EQ(member(first, "totalPages"), "3");
    ASSERT_EQ(first.find("list")->asArray().size(), 2u);
    EXPECT_EQ(member(first.find("list")->asArray()[0], "status"), R"("FINAL")");
    EXPECT_TRUE(first.find("list")->asArray()[0].find("receipt")->isObject());
    ASSERT_EQ(first.find("pending")->asArray().size(), 1u);
    EXPECT_EQ(member(first.find("pending")->asArray()[0], "nonce"), "5");

    struct Case {
        std::string page;
        std::string echoed;
        std::size_t listed;
    };
    // A page past the end is an empty list with unchanged totals, not an error. 1099511627776 is
    // 2^40 and is echoed in full, so the page number is not cut to 32 bits. A page sent as the
    // text "1" is echoed as a number.
    for (const Case& c :
         {Case{"2", "2", 1}, Case{"3", "3", 0}, Case{"1099511627776", "1099511627776", 0}, Case{R"("1")", "1", 2}}) {
        const Json page = call("velmora_getTransactionsByAddress",
                               R"({"address":")" + userKey().address() + R"(","page":)" + c.page + R"(,"size":2})");
        EXPECT_EQ(member(page, "page"), c.echoed) << c.page;
        EXPECT_EQ(member(page, "total"), "5") << c.page;
        EXPECT_EQ(member(page, "totalPages"), "3") << c.page;
        EXPECT_EQ(page.find("list")->asArray().size(), c.listed) << c.page;
        EXPECT_EQ(page.find("pending")->asArray().size(), 1u) << c.page;
    }

    // The producer's reward is not a transfer of its wallet.
    const Json producer = call("velmora_getTransactionsByAddress", addr(keyA()));
    EXPECT_EQ(member(producer, "total"), "0");
    // No size was sent, so this is the default page size.
    EXPECT_EQ(member(producer, "pageSize"), "20");
}

TEST_P(RpcAccountsTest, PagingParametersAreCheckedPageFirst) {
    struct Case {
        const char* paging;
        const char* message;
    };
    // When both values are bad, the page is the one reported. 4294967297 is 2^32 + 1 and would
    // turn into a valid size of 1 if it were truncated; it has to be refused as too large. Values
    // that are not integers get the parameter reader's message instead of the range message.
    const std::vector<Case> cases = {
        {R"("page":-1)", "page must be >= 0"},
        {R"("page":-1,"size":0)", "page must be >= 0"},
        {R"("page":-9999999999)", "page must be >= 0"},
        {R"("size":0)", "size must be 1..100"},
        {R"("size":101)", "size must be 1..100"},
        {R"("size":4294967297)", "size must be 1..100"},
        {R"("size":1.5)", "Parameter 'size' must be an integer"},
        {R"("page":"x")", "Parameter 'page' must be an integer"},
    };
    for (const Case& c : cases) {
        for (const char* method : {"velmora_listTokens", "velmora_listValidators"}) {
            const RpcError e = fail(method, std::string("{") + c.paging + "}");
            EXPECT_EQ(e.code, RpcErrors::INVALID_PARAMS) << c.paging;
            EXPECT_EQ(e.message, c.message) << method << " " << c.paging;
        }
    }
    // An integer sent as text is accepted and written back as a number.
    EXPECT_EQ(member(call("velmora_listTokens", R"({"size":"50"})"), "pageSize"), "50");
}

TEST_P(RpcAccountsTest, TokensAndBalancesAreShownWithAllTheirDigits) {
    // 39 digits, well past 64 bits, so cap and supply come back intact only if they are handled as
    // big integers throughout.
    const std::string big = "123456789012345678901234567890123456789";
    auto token =
        std::make_shared<TokenState>("tok-1", "VLM", "Velmora", 2, BigInt(big), BigInt(big), userKey().address());
    ledger->commitStates({token});
    std::vector<std::shared_ptr<const State>> balances;
    // Gives the user the tokens tok-0 to tok-6 with balances of 100 to 106. Only tok-1 has a token
    // state, so these balances exist without one.
    for (int i = 0; i < 7; ++i) {
        balances.push_back(
            std::make_shared<TokenBalanceState>("tok-" + std::to_string(i), userKey().address(), BigInt(100 + i)));
    }
    // Together with the user, this makes three holders of tok-2.
    for (const TestKey* other : {&keyB(), &keyC()}) {
        balances.push_back(std::make_shared<TokenBalanceState>("tok-2", other->address(), BigInt(1)));
    }
    // One commit per balance fixes the order in which they are stored, which the newest-first
    // check on tok-6 relies on.
    for (const auto& b : balances) ledger->commitStates({b});

    EXPECT_EQ(call("velmora_getToken", R"({"tokenId":"tok-1"})").write(),
              R"({"tokenId":"tok-1","symbol":"VLM","name":"Velmora","decimals":2,"cap":)" + big + R"(,"totalSupply":)" +
                  big + R"(,"issuer":")" + userKey().address() + R"("})");
    // An unknown token is an error when asked for directly, but its holders are simply an empty
    // page.
    const RpcError missing = fail("velmora_getToken", R"({"tokenId":"tok-9"})");
    EXPECT_EQ(missing.code, RpcErrors::NOT_FOUND);
    EXPECT_EQ(missing.message, "Token tok-9 not found");
    EXPECT_EQ(call("velmora_getTokenHolders", R"({"tokenId":"tok-9"})").write(),
              R"({"total":0,"page":0,"pageSize":20,"totalPages":0,"list":[]})");

    // Seven balances in pages of five: the total counts them all while the list stops at the page
    // size.
    const Json held = call("velmora_getTokenBalances", "[\"" + userKey().address() + "\",0,5]");
    EXPECT_EQ(member(held, "total"), "7");
    EXPECT_EQ(member(held, "pageSize"), "5");
    ASSERT_EQ(held.find("list")->asArray().size(), 5u);
    // Newest first.
    EXPECT_EQ(held.find("list")->asArray()[0].write(),
              R"({"tokenId":"tok-6","holder":")" + userKey().address() + R"(","balance":106})");
    EXPECT_EQ(fail("velmora_getTokenBalances", "[\"" + userKey().address() + "\",0,101]").message,
              "size must be 1..100");

    const Json holders = call("velmora_getTokenHolders", R"(["tok-2"])");
    EXPECT_EQ(member(holders, "total"), "3");
    const Json tokens = call("velmora_listTokens");
    // Only the token state counts here; the balances committed for other token ids add nothing to
    // the list.
    EXPECT_EQ(member(tokens, "total"), "1");
    EXPECT_EQ(member(tokens.find("list")->asArray()[0], "cap"), big);
}

// Instantiates the suite with the database parameters; the TEST_P bodies above do not run without
// it.
VELMORA_INSTANTIATE_DB_TEST(RpcAccountsTest);

}  // namespace
}  // namespace velmora::test
