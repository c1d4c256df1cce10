/*
 * Registers the wallet resource: two GET lookups on a path address and one POST that checks an
 * address sent in the body. Both lookups pass the path value through address(), which either gives
 * the lower-case form or throws before a service is asked. The handlers hold references to the
 * state and transaction managers, so both must outlive the router's use of them.
 */
#include "velmora/api/rest/WalletEndpoints.h"

#include <string>
#include <utility>
#include <vector>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/SpendableBalance.h"
#include "velmora/api/TxRequestValidator.h"
#include "velmora/api/rest/RestBody.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/model/crypto/ValidateAddressRequest.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/DecimalJson.h"

namespace velmora {

namespace {

constexpr const char* PATH = "/api/v1/wallets";
constexpr const char* TAG = "Wallet Management";

// The path address, checked and lower-cased.
std::string address(const RestCall& call) {
    const std::string& given = call.path("address");
    // The validator gives a message when the address breaks a rule and nothing when it passes. The
    // message is thrown as a single violation on the field "address", the name of the path
    // parameter.
    if (const auto broken = TxRequestValidator::address(given)) {
        throw ConstraintViolationException(std::vector<ConstraintViolation>{{"address", *broken}});
    }
    // Lower-casing comes after the check, so the validator sees the letters in the case the caller
    // sent, while lookups use one spelling for each address.
    return TokenBalanceStateService::lowerCase(given);
}

RestEndpoint endpoint(std::string method, std::string path, std::string summary, std::string description,
                      std::function<RestResult(const RestCall&)> handler) {
    RestEndpoint e = RestEndpoint::of(std::move(method), std::move(path), TAG, std::move(summary), std::move(handler));
    e.description = std::move(description);
    return e;
}

RestParam addressParam() { return {"address", "path", "string", true, "Wallet address", "0x123..."}; }

}  // namespace

void WalletEndpoints::addTo(RestRouter& router, const StateManager& states, const VelmoraTxManager& txManager) {
    router.addTag({TAG, "Public, read-only endpoints for blockchain wallet addresses"});

    auto balance =
        endpoint("GET", std::string(PATH) + "/{address}", "Retrieve wallet balance",
                 "Get the balance for a specific wallet address", [&states, &txManager](const RestCall& call) {
                     // The address is worked out as an argument, so a malformed one throws before
                     // any balance is read.
                     return RestResult::ok(DecimalJson::number(SpendableBalance::of(states, txManager, address(call))));
                 });
    balance.parameters = {addressParam()};
    // These entries describe answers and produce none: the handler itself builds just the 200
    // result, and a bad address leaves it as an exception.
    balance.answers = {
        {200, "Wallet balance", ""}, {400, "Invalid address format", ""}, {404, "Address not found", ""}};
    router.add(std::move(balance));

    auto nonce = endpoint(
        "GET", std::string(PATH) + "/{address}/nonce", "Get the next transaction nonce for an address",
        "The nonce to sign the next transaction with: the committed account nonce (0 for an address without an "
        "account) plus the number of the address's pending transactions. Transaction submission checks a new "
        "transaction's nonce against exactly this value, so several transactions can be signed in a row.",
        [&txManager](const RestCall& call) {
            // Going by the description above, an account with committed nonce 7 and two pending
            // transactions is given 9. An address without an account and with nothing pending is
            // given 0.
            return RestResult::ok(Json::number(txManager.expectedNonce(address(call))));
        });
    nonce.parameters = {addressParam()};
    router.add(std::move(nonce));

    // Answered as received when it passes: the address is not lower-cased.
    auto check = endpoint("POST", std::string(PATH) + "/validateAddress", "Validate a wallet address",
                          "Validate the format and checksum of a provided wallet address", [](const RestCall& call) {
                              // The answer is the parsed request object written back as JSON. The
                              // handler captures nothing, because the check needs neither chain
                              // state nor pending transactions.
                              return RestResult::ok(RestBody::readValid<ValidateAddressRequest>(call).toJson());
                          });
    check.requestBody = "ValidateAddressRequest";
    check.requestBodyDescription = "Address validation request";
    check.answers = {{200, "Address validation result", ""}, {400, "Invalid address data", ""}};
    router.add(std::move(check));
}

}  // namespace velmora
