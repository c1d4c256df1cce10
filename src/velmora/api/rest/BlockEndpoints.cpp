/*
 * Publishes stored blocks over REST by registering the same four GET routes for each of two block
 * kinds: a page, one block by hash, and the blocks before and after it. A shared template builds
 * the routes from a set of documentation texts, four lookups into the block manager and a view
 * that turns a block pointer into JSON. On a request the handler runs its lookup and hands the
 * result to the view. Main blocks need further service calls for their view, while genesis blocks
 * are rendered from their own data alone.
 */
#include "velmora/api/rest/BlockEndpoints.h"

#include <string>
#include <utility>

#include "velmora/api/rest/RestPage.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {

namespace {

constexpr const char* PAGE_DOC = "Pagination and sorting parameters";

// Both views start from this object and then set their own fields, so a field added here appears
// in the answers for main and genesis blocks alike.
Json baseJson(const Block& block) {
    Json json = Json::object();
    json.set("timestamp", Json::number(block.getTimestamp()));
    json.set("height", Json::number(block.getHeight()));
    json.set("previousHash", Json::string(block.getPreviousHash()));
    json.set("hash", Json::string(block.getHash()));
    json.set("signature", Json::string(block.getSignature()));
    json.set("publicKey", Json::string(block.getPublicKey()));
    return json;
}

// The texts of one resource's documentation.
struct ResourceDoc {
    std::string path;
    std::string tag;
    std::string tagDescription;
    std::string listAnswer;
    std::string byHashDescription;
    std::string byHashAnswer;
    std::string previousAnswer;
    std::string nextAnswer;
    std::string hashExample;
    std::string schema;
};

// Builds a GET endpoint below the resource's path: the suffix "/{hash}/next" on
// "/api/v1/blocks/main" gives "/api/v1/blocks/main/{hash}/next". Answers are left for the caller
// to fill in before it adds the endpoint to the router.
RestEndpoint get(const ResourceDoc& doc, const std::string& suffix, std::string summary, std::string description,
                 std::function<RestResult(const RestCall&)> handler) {
    RestEndpoint e = RestEndpoint::of("GET", doc.path + suffix, doc.tag, std::move(summary), std::move(handler));
    e.description = std::move(description);
    // An empty suffix means the list route, which has no hash. Any other suffix passed here must
    // contain {hash}, because the parameter is declared as required and the handlers read it back
    // under that name.
    if (!suffix.empty()) e.parameters = {{"hash", "path", "string", true, "Block hash", doc.hashExample}};
    return e;
}

// Ptr cannot be deduced from the lambdas that callers pass for the std::function parameters, so
// each call names it explicitly. The lookups and the view end up inside handlers that the router
// keeps, so whatever they capture by reference must outlive those handlers.
template <class Ptr>
void addResource(RestRouter& router, const ResourceDoc& doc, std::function<Page<Ptr>(const AppPageRequest&)> list,
                 std::function<Ptr(const std::string&)> byHash, std::function<Ptr(const std::string&)> previous,
                 std::function<Ptr(const std::string&)> next, std::function<Json(const Ptr&)> view) {
    router.addTag({doc.tag, doc.tagDescription});

    auto page = get(doc, "", "Retrieve paginated main blocks", "Get a paginated list of main blocks",
                    [list, view](const RestCall& call) {
                        // The same bound request selects the blocks and goes into the response, so
                        // the paging data in the answer belongs to the page that was read.
                        const AppPageRequest request = RestPageRequest::bind(call.query);
                        return RestResult::ok(AppPageResponse::of<Ptr>(list(request), request, view).toJson());
                    });
    page.pageRequestDescription = PAGE_DOC;
    page.answers = {{200, doc.listAnswer, "AppPageResponse"}};
    router.add(std::move(page));

    // Turns a lookup into a handler. The view is copied because the list and three single-block
    // handlers use it, whereas each lookup serves one route and is moved in. The result goes to
    // the view unchecked and both views dereference it, so a lookup has to report a missing block
    // by throwing, not by returning null.
    const auto one = [view](std::function<Ptr(const std::string&)> find) {
        return [find = std::move(find), view](const RestCall& call) {
            return RestResult::ok(view(find(call.path("hash"))));
        };
    };

    auto found = get(doc, "/{hash}", "Retrieve block by hash", doc.byHashDescription, one(std::move(byHash)));
    // These entries only document the route. The handler has no branch for a miss, so the 404
    // depends on an exception from the lookup being mapped outside it.
    found.answers = {{200, doc.byHashAnswer, doc.schema}, {404, "Block not found", ""}};
    router.add(std::move(found));

    auto before = get(doc, "/{hash}/previous", "Retrieve previous block",
                      "Get the block immediately preceding the specified block by hash", one(std::move(previous)));
    before.answers = {{200, doc.previousAnswer, doc.schema}, {404, "Block or previous block not found", ""}};
    router.add(std::move(before));

    auto after = get(doc, "/{hash}/next", "Retrieve next block",
                     "Get the block immediately following the specified block by hash", one(std::move(next)));
    after.answers = {{200, doc.nextAnswer, doc.schema}, {404, "Block or next block not found", ""}};
    router.add(std::move(after));
}

}  // namespace

// Each main block rendered costs one count call and, above height 0, one epoch call, so a page
// pays this price for every block it shows.
Json MainBlockResponse::of(const MainBlock& block, const VelmoraTxManager& txManager,
                           const EpochService& epochService) {
    const int64_t count = txManager.countByBlock(block);
    const int64_t epochIndex = block.getHeight() == 0 ? 0 : epochService.epochByBlock(block);
    return of(block, count, epochIndex);
}

// Asks no service, so a caller that already holds both figures can render a block without further
// reads.
Json MainBlockResponse::of(const MainBlock& block, int64_t transactionsCount, int64_t epochIndex) {
    Json json = baseJson(block);
    json.set("merkleHash", Json::string(block.getTransactionMerkleHash()));
    json.set("transactionsCount", Json::number(transactionsCount));
    json.set("epochIndex", Json::number(epochIndex));
    return json;
}

Json GenesisBlockResponse::of(const GenesisBlock& block) {
    Json json = baseJson(block);
    json.set("epochIndex", Json::number(block.getEpochIndex()));
    // size() is unsigned, and the cast hands Json::number the same signed 64-bit type as the other
    // figures.
    json.set("validatorsCount", Json::number(static_cast<int64_t>(block.getActivePromoters().size())));
    return json;
}

void BlockEndpoints::addTo(RestRouter& router, const BlockManager& blocks, const VelmoraTxManager& txManager,
                           const EpochService& epochService) {
    using MainPtr = BlockManager::MainPtr;
    using GenesisPtr = BlockManager::GenesisPtr;

    const ResourceDoc main{"/api/v1/blocks/main",
                           "Main Blocks",
                           "Endpoints for managing blockchain main blocks",
                           "List of main blocks",
                           "Get details of a main block by its hash",
                           "Main block details",
                           "Previous main block details",
                           "Next main block details",
                           "0X123...",
                           "MainBlockResponse"};
    // The lambdas hold references to the manager and services, not copies, so these must live as
    // long as the router can call the handlers. The texts in main are needed only during this
    // call, since the endpoints take copies.
    addResource<MainPtr>(
        router, main, [&blocks](const AppPageRequest& r) { return blocks.mainBlocks(r); },
        [&blocks](const std::string& h) { return blocks.mainBlockByHash(h); },
        [&blocks](const std::string& h) { return blocks.previousMainBlock(h); },
        [&blocks](const std::string& h) { return blocks.nextMainBlock(h); },
        [&txManager, &epochService](const MainPtr& b) { return MainBlockResponse::of(*b, txManager, epochService); });

    const ResourceDoc genesis{"/api/v1/blocks/genesis",
                              "Genesis Blocks",
                              "Endpoints for managing blockchain genesis blocks",
                              "List of genesis blocks",
                              "Get details of a genesis block by its hash",
                              "Main block details",
                              "Previous genesis block details",
                              "Next genesis block details",
                              "abc123...",
                              "GenesisBlockResponse"};
    addResource<GenesisPtr>(
        router, genesis, [&blocks](const AppPageRequest& r) { return blocks.genesisBlocks(r); },
        [&blocks](const std::string& h) { return blocks.genesisBlockByHash(h); },
        [&blocks](const std::string& h) { return blocks.previousGenesisBlock(h); },
        [&blocks](const std::string& h) { return blocks.nextGenesisBlock(h); },
        [](const GenesisPtr& b) { return GenesisBlockResponse::of(*b); });
}

}  // namespace velmora
