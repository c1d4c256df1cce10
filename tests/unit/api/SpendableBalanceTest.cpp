/*
 * Compares the spendable balance that the REST wallet endpoint and the JSON-RPC balance method
 * report for the same account. The cases run in order over one ledger, each adding pending
 * transactions or committed states to what the earlier ones left. After each step both APIs are
 * asked with two spellings of the address, and all answers must equal the same expected text,
 * decimals included.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/rpc/RpcWorld.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rest/WalletEndpoints.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/AddressUtils.h"

namespace velmora::test {
namespace {

// The wallet balance of REST and the balance method of JSON-RPC over one seeded chain (the user holds 1000).
class SpendableBalanceTest : public RpcWorld {
protected:
    void SetUp() override {
        RpcWorld::SetUp();
        // A skip or fatal failure in the base SetUp() does not stop this function, so it must
        // return before it uses a ledger that may not be set up.
        if (IsSkipped() || HasFatalFailure()) return;
        WalletEndpoints::addTo(router, *ledger->ctx.stateManager, *ledger->ctx.txManager);
    }

    std::string rest(const std::string& address) {
        HttpRequest request = HttpRequest::of("GET", "/api/v1/wallets/" + address);
        const HttpResponse response = router.serve(request);
        // A failed request becomes a text that matches no expected balance, so the comparison
        // shows the status instead of failing on a missing payload.
        if (response.status != 200) return "HTTP " + std::to_string(response.status);
        return Json::parse(response.body).find("payload")->write();
    }
    std::string rpc(const std::string& address) { return call("velmora_getBalance", "[\"" + address + "\"]").write(); }

    // Gives the router a fixed time, so its answers do not depend on when the test runs.
    RestRouter router{[] { return int64_t{1'790'000'000'000}; }};
};

TEST_P(SpendableBalanceTest, BothApisAnswerTheSameFigureInEveryCase) {
    const std::string stranger = "0x1111111111111111111111111111111111111111";
    const std::string user = userKey().address();
    const std::string recipient = recipientKey().address();
    struct Case {
        const char* what;
        std::function<void()> before;  // applied in order: each case builds on the ones above it
        std::string address;
        std::string balance;
    };
    // Two transfers of 10 at fee 0.01 leave 1000 - 20.02 = 979.98. The registration takes 11 in
    // all, leaving 968.98, and 968.97 plus 0.01 spends exactly that. Overspending also answers
    // "0", not a negative figure.
    const std::vector<Case> cases = {
        {"no account", [] {}, stranger, "0"},
        {"a stored zero answers the fixed zero",
         [&] { ledger->commitStates({std::make_shared<AccountState>(stranger, Decimal::parse("0.00000000"), 0)}); },
         stranger, "0"},
        {"nothing pending", [] {}, user, "1000.00000000"},
        {"transfers cost amount and fee",
         [&] {
             ledger->pendTransfer(userKey(), 0, "10");
             ledger->pendTransfer(userKey(), 1, "10");
         },
         user, "979.98000000"},
        {"a registration costs its deposit and fee",
         [&] { ledger->pendRegistration(userKey(), 2, keyB().publicHex()); }, user, "968.98000000"},
        {"spent to the last unit", [&] { ledger->pendTransfer(userKey(), 3, "968.97"); }, user, "0"},
        {"overspent", [&] { ledger->pendTransfer(userKey(), 4, "1"); }, user, "0"},
        {"pending credits do not count",
         [&] { ledger->commitStates({std::make_shared<AccountState>(recipient, Decimal::parse("5.00000000"), 0)}); },
         recipient, "5.00000000"},
    };
    for (const Case& c : cases) {
        c.before();
        // Both spellings must reach the same account whatever the letter case. The stranger's
        // address has only digits, so there the two are equal.
        for (const std::string& spelling : {c.address, AddressUtils::toChecksumAddress(c.address)}) {
            EXPECT_EQ(rest(spelling), c.balance) << c.what << " REST " << spelling;
            EXPECT_EQ(rpc(spelling), c.balance) << c.what << " JSON-RPC " << spelling;
        }
    }
}

// A TEST_P suite runs only once it is instantiated with its parameters.
VELMORA_INSTANTIATE_DB_TEST(SpendableBalanceTest);

}  // namespace
}  // namespace velmora::test
