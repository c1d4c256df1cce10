/*
 * Builds the routes for transaction lists, reads by hash, submissions and receipts, one helper
 * function per resource. A list handler binds the page request, picks a query by the filters
 * present and maps the rows to views; submission() and lookup() are templates for the POST and
 * by-hash routes that differ only in their types and texts. Transfers have their own by-hash route
 * because a confirmed transfer is shown together with its receipt. Handlers keep references to the
 * transaction manager and the receipt service, so both must outlive the router.
 */
#include "velmora/api/rest/TransactionEndpoints.h"

#include <stdexcept>

#include "velmora/api/TxRequestConverter.h"
#include "velmora/api/domain/ExitPromoterTxRequest.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TokenTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/api/rest/RestBody.h"
#include "velmora/api/rest/RestPage.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/api/rest/TxViews.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/service/ReceiptService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {

namespace {

using TxPtr = VelmoraTxManager::TxPtr;
using UPtr = VelmoraTxManager::UPtr;

constexpr const char* BASE = "/api/v1/transactions";
constexpr const char* PAGE_DOC = "Pagination and sorting parameters";

// A record of the kind the query promised; anything else is the node's own fault.
template <class Record, class Ptr>
const Record& as(const Ptr& record) {
    // The cast gives null for a record of another kind and for an empty pointer alike, so both end
    // in the logic_error. The returned reference points into the object the caller's pointer owns,
    // so that pointer must stay alive while the reference is used.
    const auto* typed = dynamic_cast<const Record*>(record.get());
    if (typed == nullptr) throw std::logic_error("transaction list returned a record of another kind");
    return *typed;
}

// Callers name View and Record, and Ptr is deduced from the page. Record decides which View
// constructor runs, confirmed or unconfirmed, so it must match the query that filled the page; one
// row of another kind makes the whole request throw.
template <class View, class Record, class Ptr>
Json pageOf(const Page<Ptr>& page, const AppPageRequest& request) {
    return AppPageResponse::of<Ptr>(page, request, [](const Ptr& item) { return View(as<Record>(item)).toJson(); })
        .toJson();
}

// Describes an optional query parameter; the false is the required flag. It only documents the
// name, so the handler must read the same name from call.query for the filter to work.
RestParam query(std::string name, std::string type, std::string description, std::string example = "") {
    return {std::move(name), "query", std::move(type), false, std::move(description), std::move(example)};
}

// The fixed name "hash" has to agree with the {hash} placeholder in the routes and with
// call.path("hash") in the handlers.
RestParam hashParam(std::string example) {
    return {"hash", "path", "string", true, "Transaction hash", std::move(example)};
}

RestParam unconfirmedParam() { return query("unconfirmed", "boolean", "Include unconfirmed transactions", "false"); }

// Reads the flag that unconfirmedParam() documents, with false when the query leaves it out. The
// list handlers use it to choose between two sources: a page holds either pending or confirmed
// transactions, not a mixture.
bool unconfirmed(const RestCall& call) { return BooleanConverter::param(call.query, "unconfirmed", false); }

RestEndpoint endpoint(std::string method, std::string path, std::string tag, std::string summary,
                      std::function<RestResult(const RestCall&)> handler) {
    return RestEndpoint::of(std::move(method), std::move(path), std::move(tag), std::move(summary), std::move(handler));
}

// Read, validated, converted and admitted; answered 201 with the view of what the pool holds.
template <class Request, class Pending, class View>
RestEndpoint submission(const std::string& path, const std::string& tag, std::string summary, std::string schema,
                        VelmoraTxManager& txManager) {
    // The template types tie the three stages together: Request is what the body is read as,
    // Pending is the kind the manager must hand back, and View is what the client sees. A wrong
    // Pending compiles but throws at run time in as().
    RestEndpoint e = endpoint("POST", path, tag, std::move(summary), [&txManager](const RestCall& call) {
        const auto body = RestBody::readValid<Request>(call);
        // The pointer is kept in a named local because as() returns a reference into the object it
        // owns, and the view is built from that reference on the next line.
        const UPtr stored = txManager.add(TxRequestConverter::convert(body));
        // Reached when reading, conversion and add() have all returned normally, so a failure that
        // throws in one of them cannot be answered with 201.
        return RestResult::created(View(as<Pending>(stored)).toJson());
    });
    // This is the schema's name for the documentation; the type really parsed is Request, so the
    // two must be kept in step by hand.
    e.requestBody = std::move(schema);
    return e;
}

// One confirmed transaction of a kind by its exact hash.
template <class View, class Record>
RestEndpoint lookup(const std::string& path, const std::string& tag, std::string summary, std::string example,
                    std::function<std::shared_ptr<Record>(const std::string&)> find) {
    RestEndpoint e =
        endpoint("GET", path + "/{hash}", tag, std::move(summary), [find = std::move(find)](const RestCall& call) {
            // The result of find is dereferenced without a check, so find must throw for an
            // unknown hash rather than return an empty pointer. The temporary pointer lives until
            // the end of the full expression, which is long enough for the view to be built and
            // written to JSON.
            return RestResult::ok(View(*find(call.path("hash"))).toJson());
        });
    e.parameters = {hashParam(std::move(example))};
    return e;
}

// The one resource that needs both services: confirmed transfers carry status and result lines
// taken from their receipts, while pending ones are shown without a receipt.
void addTransfers(RestRouter& router, VelmoraTxManager& txManager, ReceiptService& receipts) {
    const std::string path = std::string(BASE) + "/transfers";
    const std::string tag = "Transfer Transactions";
    router.addTag({tag, "Endpoints for managing blockchain transfer transactions"});

    // Does the job of pageOf for confirmed transfers, which cannot use it because their view takes
    // two arguments. It looks up one receipt per row, so a page of 20 transfers makes 20 receipt
    // lookups, and it requires a receipt for each row because the result is dereferenced at once.
    const auto confirmedView = [&receipts](const TxPtr& item) {
        const auto& transfer = as<TransferTx>(item);
        return TransferTxResponse(transfer, *receipts.byTxHash(transfer.getHash())).toJson();
    };

    // confirmedView is captured by value because the local is gone once addTransfers returns; the
    // reference to the receipt service inside the copy still refers to the caller's object.
    auto list =
        endpoint("GET", path, tag, "Retrieve transfer transactions", [&txManager, confirmedView](const RestCall& call) {
            const AppPageRequest page = RestPageRequest::bind(call.query);
            const auto address = call.query.filter("address");
            // With unconfirmed=true and address=A this calls findUnTransferTxByAddress(A, page);
            // without the address it calls findUnTransferTx(page). The branch returns here, so the
            // receipt service is not touched for pending transfers.
            if (unconfirmed(call)) {
                const auto found =
                    address ? txManager.findUnTransferTxByAddress(*address, page) : txManager.findUnTransferTx(page);
                return RestResult::ok(pageOf<TransferTxResponse, UnconfirmedTransferTx>(found, page));
            }
            // The address matches either side of a transfer, so one filter finds both what an
            // address sent and what it received.
            const auto found = address ? txManager.findBySenderAddressOrRecipientAddress(*address, page)
                                       : txManager.findTransferTx(page);
            return RestResult::ok(AppPageResponse::of<TxPtr>(found, page, confirmedView).toJson());
        });
    list.description =
        "Get a paginated list of transfer transactions with optional address and confirmation status filters";
    list.parameters = {query("address", "string", "Filter by sender or recipient address"), unconfirmedParam()};
    list.pageRequestDescription = PAGE_DOC;
    // The answers are descriptions for the documentation; the status really sent comes from the
    // RestResult the handler returns, so a change in one has to be repeated in the other.
    list.answers = {{200, "List of transfer transactions", "AppPageResponse"}};
    router.add(std::move(list));

    auto byHash = endpoint("GET", path + "/{hash}", tag, "Retrieve transfer transaction by hash",
                           [&txManager, &receipts](const RestCall& call) {
                               // Both pointers are held in locals while the view is built. They
                               // are dereferenced unchecked, so the two lookups have to report a
                               // missing record by throwing.
                               const auto transfer = txManager.transferTxByHash(call.path("hash"));
                               // Uses the hash of the transaction that was found, not the text
                               // from the path, so the receipt is keyed exactly as the stored
                               // transfer is.
                               const auto receipt = receipts.byTxHash(transfer->getHash());
                               return RestResult::ok(TransferTxResponse(*transfer, *receipt).toJson());
                           });
    byHash.description = "Get details of a transfer transaction by its hash";
    byHash.parameters = {hashParam("0X123...")};
    byHash.answers = {{200, "Transfer transaction details", "TransferTxResponse"}, {404, "Transaction not found", ""}};
    router.add(std::move(byHash));

    // Uses the pending constructor of the view, so the 201 answer has null results and a null
    // block hash.
    auto submit = submission<TransferTxRequest, UnconfirmedTransferTx, TransferTxResponse>(
        path, tag, "Create a new transfer transaction", "TransferTxRequest", txManager);
    submit.description = "Create a new transfer transaction with the provided details";
    submit.requestBodyDescription = "Transfer transaction details";
    submit.answers = {{201, "Transfer transaction created", "TransferTxResponse"},
                      {400, "Invalid transaction data", ""}};
    router.add(std::move(submit));
}

// All token operations share one route set and one view; the op field in the record tells them
// apart, so a further operation needs no further route here.
void addTokens(RestRouter& router, VelmoraTxManager& txManager) {
    const std::string path = std::string(BASE) + "/tokens";
    const std::string tag = "Token Transactions";
    router.addTag({tag, "Submit and query native-token transactions (create/mint/burn/setcap/transfer)"});

    auto list = endpoint("GET", path, tag, "List token transactions", [&txManager](const RestCall& call) {
        const AppPageRequest page = RestPageRequest::bind(call.query);
        // Returns before tokenId is read, so that filter applies to confirmed transactions; the
        // pending list is paged as a whole.
        if (unconfirmed(call))
            return RestResult::ok(pageOf<TokenTxResponse, UnconfirmedTokenTx>(txManager.findUnTokenTx(page), page));
        const auto tokenId = call.query.filter("tokenId");
        // An absent tokenId leaves the optional empty and selects the unfiltered query.
        const auto found = tokenId ? txManager.findTokenTxByTokenId(*tokenId, page) : txManager.findTokenTx(page);
        return RestResult::ok(pageOf<TokenTxResponse, TokenTx>(found, page));
    });
    list.description = "Paginated; filter by tokenId or confirmation status";
    list.parameters = {query("tokenId", "string", ""), unconfirmedParam()};
    list.pageRequestDescription = PAGE_DOC;
    list.answers = {{200, "", "AppPageResponse"}};
    router.add(std::move(list));

    // View and Record are spelled out because the compiler could not deduce Record from a lambda;
    // once they are given, the lambda converts to the std::function that lookup expects.
    auto byHash = lookup<TokenTxResponse, TokenTx>(
        path, tag, "Get a token transaction by hash", "",
        [&txManager](const std::string& hash) { return txManager.tokenTxByHash(hash); });
    byHash.answers = {{200, "", "TokenTxResponse"}};
    router.add(std::move(byHash));

    auto submit = submission<TokenTxRequest, UnconfirmedTokenTx, TokenTxResponse>(
        path, tag, "Submit a signed token transaction", "TokenTxRequest", txManager);
    submit.answers = {{201, "", "TokenTxResponse"}};
    router.add(std::move(submit));
}

void addReceipts(RestRouter& router, ReceiptService& receipts) {
    // Here the hash follows the base path directly, without a segment for the transaction kind, so
    // the caller need not know which kind the hash belongs to. The receipt is dereferenced at once
    // and must exist or byTxHash must throw.
    auto byHash = endpoint("GET", std::string(BASE) + "/{hash}/receipt", "", "", [&receipts](const RestCall& call) {
        return RestResult::ok(ReceiptResponse(*receipts.byTxHash(call.path("hash"))).toJson());
    });
    byHash.parameters = {hashParam("")};
    // The route is registered like the others and is marked hidden; it has no tag or summary, and
    // no addTag call goes with it.
    byHash.hidden = true;
    router.add(std::move(byHash));
}

// Paths and texts say validator where the C++ types say Promoter. Clients depend on the path and
// the query names, so renaming a type must leave these strings alone.
void addPromoters(RestRouter& router, VelmoraTxManager& txManager) {
    const std::string path = std::string(BASE) + "/validators";
    const std::string tag = "Validator Transactions";
    router.addTag({tag, "Endpoints for managing blockchain validator transactions"});

    auto list = endpoint("GET", path, tag, "Retrieve validator transactions", [&txManager](const RestCall& call) {
        const AppPageRequest page = RestPageRequest::bind(call.query);
        const auto address = call.query.filter("address");
        const auto nodeKey = call.query.filter("nodeKey");
        if (unconfirmed(call)) {
            // Two optional filters give four cases, each with its own query: both, address alone,
            // nodeKey alone, or neither. With address=A and nodeKey=K the manager gets both values
            // in one call, so the narrowing happens before paging and not on a page already cut.
            const auto found = address
                                   ? (nodeKey ? txManager.findUnPromoterTxByAddressAndNodeKey(*address, *nodeKey, page)
                                              : txManager.findUnPromoterTxByAddress(*address, page))
                                   : (nodeKey ? txManager.findUnPromoterTxByNode(*nodeKey, page)
                                              : txManager.findUnconfirmedPromoterTx(page));
            return RestResult::ok(pageOf<PromoterTxResponse, UnconfirmedPromoterTx>(found, page));
        }
        // The same four cases against confirmed transactions. A new filter has to be added in both
        // trees, or it would work for one value of the unconfirmed flag and be ignored for the
        // other.
        const auto found =
            address ? (nodeKey ? txManager.findPromoterTxByAddressAndNode(*address, *nodeKey, page)
                               : txManager.findPromoterTxByAddress(*address, page))
                    : (nodeKey ? txManager.findPromoterTxByNode(*nodeKey, page) : txManager.findPromoterTx(page));
        return RestResult::ok(pageOf<PromoterTxResponse, PromoterTx>(found, page));
    });
    list.description =
        "Get a paginated list of validator transactions with optional address, nodeKey, and confirmation status "
        "filters";
    list.parameters = {query("address", "string", "Filter by sender address"),
                       query("nodeKey", "string", "Filter by validator node key"), unconfirmedParam()};
    list.pageRequestDescription = PAGE_DOC;
    list.answers = {{200, "List of validator transactions", "AppPageResponse"}};
    router.add(std::move(list));

    // The example text "abc123..." goes to the parameter documentation; it is not a format that
    // the handler checks.
    auto byHash = lookup<PromoterTxResponse, PromoterTx>(
        path, tag, "Retrieve validator transaction by hash", "abc123...",
        [&txManager](const std::string& hash) { return txManager.promoterTxByHash(hash); });
    byHash.description = "Get details of a validator transaction by its hash";
    byHash.answers = {{200, "Validator transaction details", "PromoterTxResponse"}, {404, "Transaction not found", ""}};
    router.add(std::move(byHash));

    auto submit = submission<PromoterTxRequest, UnconfirmedPromoterTx, PromoterTxResponse>(
        path, tag, "Create a new validator transaction", "PromoterTxRequest", txManager);
    submit.description = "Create a new validator transaction with the provided details";
    submit.requestBodyDescription = "Validator transaction details";
    submit.answers = {{201, "Validator transaction created", "PromoterTxResponse"},
                      {400, "Invalid transaction data", ""}};
    router.add(std::move(submit));
}

// Exits are filtered by address alone, so there are two cases per source instead of the four that
// the validator list has.
void addExits(RestRouter& router, VelmoraTxManager& txManager) {
    const std::string path = std::string(BASE) + "/exit-validators";
    const std::string tag = "Exit-Validator Transactions";
    router.addTag({tag, "Graceful validator exit transactions"});

    auto list = endpoint("GET", path, tag, "Retrieve exit-validator transactions", [&txManager](const RestCall& call) {
        const AppPageRequest page = RestPageRequest::bind(call.query);
        const auto address = call.query.filter("address");
        if (unconfirmed(call)) {
            // The pending and confirmed queries return different pointer types, which is why each
            // branch builds its own page with its own Record type.
            const auto found = address ? txManager.findUnExitPromoterTxByAddress(*address, page)
                                       : txManager.findUnExitPromoterTx(page);
            return RestResult::ok(pageOf<ExitPromoterTxResponse, UnconfirmedExitPromoterTx>(found, page));
        }
        const auto found =
            address ? txManager.findExitPromoterTxByAddress(*address, page) : txManager.findExitPromoterTx(page);
        return RestResult::ok(pageOf<ExitPromoterTxResponse, ExitPromoterTx>(found, page));
    });
    list.parameters = {query("address", "string", "Filter by sender address"), unconfirmedParam()};
    list.pageRequestDescription = PAGE_DOC;
    list.answers = {{200, "", "AppPageResponse"}};
    router.add(std::move(list));

    auto byHash = lookup<ExitPromoterTxResponse, ExitPromoterTx>(
        path, tag, "Retrieve an exit-validator transaction by hash", "",
        [&txManager](const std::string& hash) { return txManager.exitPromoterTxByHash(hash); });
    byHash.answers = {{200, "", "ExitPromoterTxResponse"}};
    router.add(std::move(byHash));

    // The shared template reads, converts and admits the exit exactly as for other kinds; the
    // three types given here are what make it an exit.
    auto submit = submission<ExitPromoterTxRequest, UnconfirmedExitPromoterTx, ExitPromoterTxResponse>(
        path, tag, "Create a new exit-validator transaction", "ExitPromoterTxRequest", txManager);
    submit.requestBody = "ExitPromoterTxRequest";
    submit.answers = {{201, "", "ExitPromoterTxResponse"}};
    router.add(std::move(submit));
}

// Rewards are read only: there is no POST route, and the list does not offer the unconfirmed flag,
// since the reward view is built from confirmed records.
void addRewards(RestRouter& router, VelmoraTxManager& txManager) {
    const std::string path = std::string(BASE) + "/rewards";
    const std::string tag = "Reward Transactions";
    router.addTag({tag, "Endpoints for managing blockchain reward transactions"});

    auto list = endpoint("GET", path, tag, "Retrieve reward transactions", [&txManager](const RestCall& call) {
        const AppPageRequest page = RestPageRequest::bind(call.query);
        const auto address = call.query.filter("address");
        // The address here is the recipient, whereas the validator and exit lists filter on the
        // sender.
        const auto found =
            address ? txManager.findRewardTxByRecipientAddress(*address, page) : txManager.rewardTx(page);
        return RestResult::ok(pageOf<RewardTxResponse, RewardTx>(found, page));
    });
    list.description = "Get a paginated list of reward transactions with optional address filter";
    list.parameters = {query("address", "string", "Filter by recipient address")};
    list.pageRequestDescription = PAGE_DOC;
    list.answers = {{200, "List of reward transactions", "AppPageResponse"}};
    router.add(std::move(list));

    auto byHash = lookup<RewardTxResponse, RewardTx>(
        path, tag, "Retrieve reward transaction by hash", "0X123...",
        [&txManager](const std::string& hash) { return txManager.rewardTxByHash(hash); });
    byHash.description = "Get details of a reward transaction by its hash";
    byHash.answers = {{200, "Reward transaction details", "RewardTxResponse"}, {404, "Transaction not found", ""}};
    router.add(std::move(byHash));
}

}  // namespace

// Meant to run once per router while it is being set up. It reads no transactions itself; the
// services are first called when a request arrives.
void TransactionEndpoints::addTo(RestRouter& router, VelmoraTxManager& txManager, ReceiptService& receiptService) {
    addTransfers(router, txManager, receiptService);
    addTokens(router, txManager);
    addReceipts(router, receiptService);
    addPromoters(router, txManager);
    addExits(router, txManager);
    addRewards(router, txManager);
}

}  // namespace velmora
