// The node's methods of the JSON-RPC table: transaction views and lookup, node and chain information,
// accounts and tokens, submissions and fee estimates, blocks and validators.
#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/SpendableBalance.h"
#include "velmora/api/TxRequestConverter.h"
#include "velmora/api/TxRequestValidator.h"
#include "velmora/api/domain/ExitPromoterTxRequest.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TokenTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/api/view/ReceiptResultResponse.h"
#include "velmora/api/view/TokenBalanceResponse.h"
#include "velmora/api/view/TokenResponse.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/AmountOutOfRangeException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/AppVersion.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Constants.h"
#include "velmora/util/DecimalJson.h"
#include "velmora/util/HeightRange.h"
#include "velmora/util/Json.h"
#include "velmora/util/TokenOp.h"
#include "velmora/validation/transaction/AddressPattern.h"

namespace velmora {

namespace {

Json text(const std::string& value) { return Json::string(value); }
// An absent value becomes a JSON null rather than a missing key, so a client finds the same keys
// in a view whether or not the optional was filled.
Json textOrNull(const std::optional<std::string>& value) { return value ? Json::string(*value) : Json::null(); }

// T is TokenTx from the final view and UnconfirmedTokenTx from the pending one. The template needs
// just the same getter names on both, so one field list serves both states, and a field added here
// shows up in final and pending answers alike.
template <class T>
void putTokenFields(Json& view, const T& tx) {
    view.set("op", text(TokenOp::name(tx.getOp())));
    // A created token takes the hash of its CREATE as its id.
    view.set("tokenId", text(tx.getOp() == TokenOp::CREATE ? tx.getHash() : tx.getTokenId()));
    view.set("symbol", text(tx.getSymbol()));
    view.set("name", text(tx.getName()));
    view.set("decimals", Json::number(tx.getDecimals()));
    // cap and amount go through numberOrNull because a token operation need not carry them.
    // putTransferFields uses the plain number for its amount, so a transfer is expected to have
    // one.
    view.set("cap", DecimalJson::numberOrNull(tx.getCap()));
    view.set("amount", DecimalJson::numberOrNull(tx.getAmount()));
    view.set("recipient", textOrNull(tx.getRecipient()));
}

template <class T>
void putTransferFields(Json& view, const T& tx) {
    view.set("amount", DecimalJson::number(tx.getAmount()));
    view.set("recipientAddress", textOrNull(tx.getRecipientAddress()));
    view.set("data", textOrNull(tx.getData()));
}

// The part that final and pending views have in common. Both txView overloads start from it and
// then add the fields of their kind, so the status passed in here is what waitForFinality later
// reads back from the finished answer.
Json signedHead(const SignedTransaction& tx, const char* type, const char* status) {
    return Json::object({{"hash", text(tx.getHash())},
                         {"type", Json::string(type)},
                         {"status", Json::string(status)},
                         {"timestamp", Json::number(tx.getTimestamp())},
                         {"fee", DecimalJson::number(tx.getFee())},
                         {"nonce", Json::number(tx.getNonce())},
                         {"senderAddress", text(tx.getSenderAddress())},
                         {"senderPublicKey", text(tx.getPublicKey())},
                         {"senderSignature", text(tx.getSignature())}});
}

// Result lines keep the order in which the receipt holds them. This is called just when a receipt
// was found; txView writes null in its place otherwise.
Json receiptView(const Receipt& receipt) {
    Json results = Json::array();
    for (const ReceiptResult& line : receipt.getResults()) results.push(ReceiptResultResponse(line).toJson());
    return Json::object({{"successful", Json::boolean(receipt.isSuccessful())}, {"results", std::move(results)}});
}

// The first line of a reader's error, as a malformed submission reports it.
std::string firstLine(const char* message) {
    if (message == nullptr || *message == '\0') return "null";
    std::string line(message);
    if (const auto cut = line.find_first_of("\r\n"); cut != std::string::npos) line.resize(cut);
    return line;
}

// Sorted texts make the error data independent of the order in which the checks ran, so the same
// bad submission gets the same answer each time. bind and submit both report through here, which
// keeps their two violation errors in one shape.
Json sortedViolations(const ConstraintViolationException& e) {
    Json data = Json::array();
    for (std::string& entry : e.sortedTexts()) data.push(Json::string(std::move(entry)));
    return data;
}

// Turns client JSON into a request in two stages with different errors. JSON that cannot be read
// into the request's fields ends as "Malformed transaction: ..." with the first line of the
// reader's message; JSON that reads well but breaks field rules ends with the violation message
// and the sorted list as data. A request that is returned has passed both, so submit can hand it
// straight to the converter.
template <class Request>
Request bind(const Json& node) {
    // Declared before the try so that it outlives it. Only the reading is inside: an error thrown
    // by the validator itself is not reported as malformed JSON.
    Request body;
    try {
        body = Request::fromJson(node);
    } catch (const JsonException& e) {
        throw RpcErrors::invalidParams("Malformed transaction: " + firstLine(e.what()));
    }
    auto violations = TxRequestValidator::validate(body);
    if (!violations.empty()) {
        throw RpcErrors::invalidParams(ConstraintViolationException::MESSAGE,
                                       sortedViolations(ConstraintViolationException(std::move(violations))));
    }
    return body;
}

}  // namespace

// Runs fn in a read-only database transaction and, when the table has a node, under the chain's
// read lock. Calls nest: committedBlockView enters it, then blockView, then blockTransactions, all
// on one thread, so the lock and inTransaction must both accept being entered again by a thread
// that already holds them. The return type is deduced, so this definition has to stay above its
// first use.
template <class F>
auto VelmoraRpcService::read(F&& fn) const {
    // Declared ahead of the transaction so that it is released after it: the lock is taken first,
    // the transaction runs wholly inside it, and the guard goes when the function returns or
    // throws.
    std::optional<ReadGuard> hold;
    if (node_) hold.emplace(node_->chainLock);
    return database_.inTransaction(TxMode::READ_ONLY, [&](soci::session&) { return fn(); });
}

// The single way to the collaborators. A table built from the database alone has none, and a node
// method reached on it fails with this logic_error instead of reading an empty optional.
const VelmoraRpcService::Collaborators& VelmoraRpcService::node() const {
    if (!node_) throw std::logic_error("The method table was built without the node");
    return *node_;
}

// The database-only constructor runs first, then the collaborators are stored, then the methods
// are added. Collaborators is copied, but it mostly names objects that live elsewhere, and the
// registered handlers call node() when invoked, so those objects have to outlive the service.
VelmoraRpcService::VelmoraRpcService(const Collaborators& node) : VelmoraRpcService(node.database) {
    node_.emplace(node);
    registerNodeMethods();
}

// Fills the table with one entry per method: name, parameter names, help text and handler. Each
// handler captures this, so the service must stay at its address while the table can be called.
// Handlers added without a Tx argument run in the mode that add uses by default; the submissions
// name Tx::NONE, and the long poll goes through addPoll.
void VelmoraRpcService::registerNodeMethods() {
    add("velmora_getInfo", {}, "Node + chain identity, tip, sync status, peers",
        [this](const Params&) { return info(); });
    add("velmora_getChainSpec", {}, "The genesis-pinned consensus parameters and their digest",
        [this](const Params&) { return chainSpecView(); });
    add("velmora_getStats", {}, "Explorer statistics (blocks, transactions, TPS, epoch, supply)",
        [this](const Params&) { return stats(); });
    add("velmora_getAccount", {"address"}, "Balance, next nonce and pending count of an address",
        [this](const Params& p) { return account(address(p)); });
    add("velmora_getBalance", {"address"}, "Spendable balance (committed minus pending debits)",
        [this](const Params& p) { return spendable(address(p)); });
    // The address goes through address(p) here as in the other account methods, so one typed in
    // capitals is looked up in the same lower-case form.
    add("velmora_getNonce", {"address"}, "The nonce to sign the NEXT transaction with (pipelined)",
        [this](const Params& p) { return Json::number(node().txManager.expectedNonce(address(p))); });
    add("velmora_getTokenBalances", {"address", "page", "size"}, "QVX-1 balances held by an address",
        [this](const Params& p) {
            const std::string holder = address(p);
            const AppPageRequest request = pageable(p);
            const auto found = node().tokenBalanceStateService.byHolder(holder, request);
            // total comes from the query and not from the size of content, so a client can work
            // out the number of pages. With 45 balances and a page size of 20, the third page
            // carries 5 entries and still reports 45.
            Page<Json> views{{}, found.total};
            for (const auto& state : found.content) views.content.push_back(TokenBalanceResponse(*state).toJson());
            return page(request, views, askedPage(p));
        });
    add("velmora_getTransactionsByAddress", {"address", "page", "size"},
        "Transfers sent or received by an address (final), plus its pending ones",
        [this](const Params& p) { return transactionsByAddress(address(p), p); });
    // Tx::NONE keeps this call out of the mode used for plain queries, because it ends in
    // txManager.add, which admits a transaction instead of reading one. The other send methods
    // below do the same for the same reason; a new one has to pass it too.
    add(
        "velmora_sendTransfer", {"tx"},
        "Broadcast a signed coin transfer (same fields as POST /transactions/transfers)",
        [this](const Params& p) { return submit("transfer", txParams(p)); }, Tx::NONE);
    add(
        "velmora_sendToken", {"tx"},
        "Broadcast a signed QVX-1 token operation (same fields as POST /transactions/tokens)",
        [this](const Params& p) { return submit("token", txParams(p)); }, Tx::NONE);
    add(
        "velmora_sendRegisterValidator", {"tx"},
        "Broadcast a signed validator registration (POST /transactions/validators)",
        [this](const Params& p) { return submit("registerValidator", txParams(p)); }, Tx::NONE);
    add(
        "velmora_sendExitValidator", {"tx"}, "Broadcast a signed validator exit (POST /transactions/exit-validators)",
        [this](const Params& p) { return submit("exitValidator", txParams(p)); }, Tx::NONE);
    add(
        "velmora_sendRawTransaction", {"type", "tx"},
        "Broadcast any signed transaction: type = transfer | token | registerValidator | exitValidator",
        [this](const Params& p) {
            const std::string type = p.string("type");
            // This check has to come before submit, whose last branch takes any kind it does not
            // know as a validator exit. Without it a type of "reward" would be bound as an exit
            // request and the client would get a misleading error, or worse, an exit.
            if (type != "transfer" && type != "token" && type != "registerValidator" && type != "exitValidator") {
                throw RpcErrors::invalidParams("Unknown transaction type '" + type + "'");
            }
            return submit(type, p.obj("tx"));
        },
        Tx::NONE);
    add("velmora_getTransactionByHash", {"hash"}, "Status FINAL | PENDING | UNKNOWN with block and receipt when final",
        [this](const Params& p) { return transactionByHash(p.string("hash")); });
    // Registered as a poll: the handler returns at once with a description of what to look up, and
    // the looks are run later by whoever serves the call. No thread has to sleep for the whole
    // wait.
    addPoll("velmora_waitForFinality", {"hash", "timeoutMs"},
            "Long-poll until the transaction is in a committed block (cap 60 s)",
            [this](const Params& p) { return waitForFinality(p); });
    add("velmora_estimateFee", {"kind"},
        "Fee rule for kind = transfer | token | tokenCreate | registerValidator | exitValidator",
        [this](const Params& p) { return estimateFee(p.string("kind")); });
    add("velmora_getTip", {}, "The chain tip (main or epoch-genesis block header)",
        [this](const Params&) { return blockView(*node().blockManager.lastBlock(), false); });
    add("velmora_getBlockByNumber", {"height", "includeTransactions"}, "Block at a height", [this](const Params& p) {
        const auto block = blockByHeight(p.longValue("height"));
        return blockView(*block, p.boolValue("includeTransactions", false));
    });
    add("velmora_getBlockByHash", {"hash", "includeTransactions"}, "Block by hash", [this](const Params& p) {
        const std::string hash = p.string("hash");
        const auto block = node().blockManager.findByHash(hash);
        // findByHash gives an optional around a pointer, so there are two ways of having no block,
        // an empty optional and a null pointer. Both must be ruled out before the double
        // dereference below.
        if (!block || !*block) throw RpcErrors::notFound(NotFoundException::blockMessage(hash));
        return blockView(**block, p.boolValue("includeTransactions", false));
    });
    add("velmora_getBlocks", {"fromHeight", "toHeight", "includeTransactions"},
        "Blocks in an inclusive height range (max 100)", [this](const Params& p) {
            const int64_t from = p.longValue("fromHeight");
            const int64_t to = p.longValue("toHeight");
            // The order of the two checks matters: the subtraction further down relies on from not
            // being above to. A reversed range is an invalid parameter, while a range that is too
            // long or starts below zero is reported as a limit error.
            if (from > to) throw RpcErrors::invalidParams("toHeight must be >= fromHeight");
            // from <= to and from >= 0, so the difference cannot overflow.
            if (from < 0 || to - from >= MAX_BLOCK_RANGE) {
                throw RpcException(RpcErrors::LIMIT, "At most 100 blocks per call");
            }
            const bool withTransactions = p.boolValue("includeTransactions", false);
            auto blocks = node().blockManager.allByHeightIn(HeightRange::inclusive(from, to));
            // The answer promises ascending heights, so the blocks are sorted here and the order
            // in which the store returns them does not matter. Blocks of equal height would keep
            // the store's order.
            std::stable_sort(blocks.begin(), blocks.end(),
                             [](const auto& a, const auto& b) { return a->getHeight() < b->getHeight(); });
            Json list = Json::array();
            for (const auto& block : blocks) list.push(blockView(*block, withTransactions));
            return list;
        });
    add("velmora_getToken", {"tokenId"}, "A QVX-1 token definition and its supply", [this](const Params& p) {
        const std::string tokenId = p.string("tokenId");
        const auto state = node().tokenStateService.byTokenId(tokenId);
        if (!state) throw RpcErrors::notFound(NotFoundException::tokenMessage(tokenId));
        return TokenResponse(*state).toJson();
    });
    add("velmora_listTokens", {"page", "size"}, "All token definitions", [this](const Params& p) {
        const AppPageRequest request = pageable(p);
        const auto found = node().tokenStateService.page(request);
        Page<Json> views{{}, found.total};
        for (const auto& state : found.content) views.content.push_back(TokenResponse(*state).toJson());
        return page(request, views, askedPage(p));
    });
    add("velmora_getTokenHolders", {"tokenId", "page", "size"}, "Holders of a token", [this](const Params& p) {
        const std::string tokenId = p.string("tokenId");
        const AppPageRequest request = pageable(p);
        const auto found = node().tokenBalanceStateService.holders(tokenId, request);
        Page<Json> views{{}, found.total};
        for (const auto& state : found.content) views.content.push_back(TokenBalanceResponse(*state).toJson());
        return page(request, views, askedPage(p));
    });
    add("velmora_listValidators", {"page", "size"}, "Registered validators in registration order",
        [this](const Params& p) {
            // Sorting by createDate, oldest first, is what makes this registration order. It also
            // keeps pages steady: a newly registered validator joins at the end and does not push
            // earlier ones onto another page.
            const AppPageRequest request = pageable(p, {"createDate"}, SortDirection::ASC);
            const auto found = node().stateManager.findPromoters(request);
            Page<Json> views{{}, found.total};
            for (const auto& state : found.content) views.content.push_back(validatorView(*state));
            return page(request, views, askedPage(p));
        });
    add("velmora_getActiveValidators", {}, "This epoch's active producer set", [this](const Params&) {
        Json list = Json::array();
        const auto genesis = node().blockManager.lastGenesisBlock();
        for (const std::string& key : genesis->getActivePromoters()) {
            // The active set comes from the epoch's genesis block and the details from the state,
            // so a key can be listed without a state record. Such a validator is still shown, with
            // its key alone, so the list has as many entries as the set.
            const auto state = node().stateManager.findPromoter(key);
            list.push(state ? validatorView(*state) : Json::object({{"key", text(key)}}));
        }
        return list;
    });
    add("velmora_getValidator", {"key"}, "One validator by node key", [this](const Params& p) {
        const std::string key = p.string("key");
        const auto state = node().stateManager.findPromoter(key);
        if (!state) throw RpcErrors::notFound("Validator " + key + " not found");
        return validatorView(*state);
    });
    add("velmora_getEpoch", {}, "The current epoch: genesis, active set, slot timing",
        [this](const Params&) { return epoch(); });
    add("velmora_getGenesis", {}, "The chain's genesis specification (the genesis.json a downloaded node boots from)",
        [this](const Params&) { return node().genesisHolder.spec().toJson(); });
}

// ---- Transactions

Json VelmoraRpcService::txView(const Transaction& tx, const Receipt* receipt) const {
    // Builds the view of a committed transaction: common head, block reference, fields of its
    // kind, receipt. The map is built on the first call and shared afterwards. at() throws for a
    // kind that is not listed, so a new TransactionKind needs an entry here and, if it has fields
    // of its own, a branch in the chain below.
    static const std::map<TransactionKind, const char*> types = {{TransactionKind::TRANSFER, "transfer"},
                                                                 {TransactionKind::TOKEN, "token"},
                                                                 {TransactionKind::PROMOTER, "registerValidator"},
                                                                 {TransactionKind::EXIT_PROMOTER, "exitValidator"},
                                                                 {TransactionKind::REWARD, "reward"},
                                                                 {TransactionKind::SLASHING, "slashing"}};
    Json view = signedHead(tx, types.at(tx.kind()), STATUS_FINAL);
    const auto& block = tx.getBlock();
    // A transaction that carries no block still gets both keys, as null. The status stays FINAL in
    // that case, since it is set by the choice of this overload and not by the block.
    view.set("blockHash", block ? text(block->getHash()) : Json::null());
    view.set("blockHeight", block ? Json::number(block->getHeight()) : Json::null());
    if (const auto* transfer = dynamic_cast<const TransferTx*>(&tx)) {
        putTransferFields(view, *transfer);
    } else if (const auto* token = dynamic_cast<const TokenTx*>(&tx)) {
        putTokenFields(view, *token);
    } else if (const auto* promoter = dynamic_cast<const PromoterTx*>(&tx)) {
        // What the entities call a promoter is a validator in every public name: "validatorKey"
        // here, "registerValidator" as the type, "validatorsCount" in the chain views. Keep that
        // translation when adding fields, because clients see just the second word.
        view.set("validatorKey", text(promoter->getPromoterKey()));
        view.set("amount", DecimalJson::number(promoter->getAmount()));
    } else if (const auto* exit = dynamic_cast<const ExitPromoterTx*>(&tx)) {
        view.set("validatorKey", text(exit->getPromoterKey()));
    } else if (const auto* reward = dynamic_cast<const RewardTx*>(&tx)) {
        view.set("amount", DecimalJson::number(reward->getReward()));
        view.set("recipientAddress", text(reward->getRecipientAddress()));
    } else if (const auto* slashing = dynamic_cast<const SlashingTx*>(&tx)) {
        view.set("offenderKey", text(slashing->getOffenderPublicKey()));
        view.set("slot", Json::number(slashing->getSlot()));
    }
    view.set("receipt", receipt ? receiptView(*receipt) : Json::null());
    return view;
}

// The pending counterpart. It leaves out blockHash, blockHeight and receipt altogether instead of
// setting them to null, and its map has no reward entry, so a pending transaction of that kind
// would make at() throw. A pending slashing has no branch and shows the common head alone.
Json VelmoraRpcService::txView(const UnconfirmedTransaction& tx) const {
    static const std::map<TransactionKind, const char*> types = {{TransactionKind::TRANSFER, "transfer"},
                                                                 {TransactionKind::TOKEN, "token"},
                                                                 {TransactionKind::PROMOTER, "registerValidator"},
                                                                 {TransactionKind::EXIT_PROMOTER, "exitValidator"},
                                                                 {TransactionKind::SLASHING, "slashing"}};
    Json view = signedHead(tx, types.at(tx.kind()), STATUS_PENDING);
    if (const auto* transfer = dynamic_cast<const UnconfirmedTransferTx*>(&tx)) {
        putTransferFields(view, *transfer);
    } else if (const auto* token = dynamic_cast<const UnconfirmedTokenTx*>(&tx)) {
        putTokenFields(view, *token);
    } else if (const auto* promoter = dynamic_cast<const UnconfirmedPromoterTx*>(&tx)) {
        view.set("validatorKey", text(promoter->getPromoterKey()));
        view.set("amount", DecimalJson::number(promoter->getAmount()));
    } else if (const auto* exit = dynamic_cast<const UnconfirmedExitPromoterTx*>(&tx)) {
        view.set("validatorKey", text(exit->getPromoterKey()));
    }
    return view;
}

// Looks among the committed transactions first, then among the pending ones, and answers UNKNOWN
// when neither has the hash. An unknown hash is therefore an ordinary answer and not an error,
// which lets waitForFinality keep polling for a transaction that has not arrived yet.
Json VelmoraRpcService::transactionByHash(const std::string& hash) const {
    // Both lookups share one read. With separate ones, a transaction committed between them could
    // be missed by the first and already gone from the pending store at the second, and would come
    // out as UNKNOWN.
    return read([&] {
        const Collaborators& n = node();
        if (const auto tx = n.transactionRepo.findOneByHash(hash)) {
            const auto receipt = n.receiptRepo.findOneByTransactionHash(hash);
            // The receipt may be null, which txView turns into a null field. The raw pointer is
            // good for the length of the call, as the local handle still owns the receipt.
            return txView(*tx, receipt.get());
        }
        if (const auto pending = n.uTransactionRepo.findOneByHash(hash)) return txView(*pending);
        return Json::object({{"hash", text(hash)}, {"status", Json::string(STATUS_UNKNOWN)}});
    });
}

RpcPoll VelmoraRpcService::waitForFinality(const Params& params) const {
    const std::string hash = params.string("hash");
    // A missing timeout takes the default, and the clamp bounds the rest: -5 becomes 0, which
    // means one look and an immediate answer, and anything above MAX_WAIT_MS becomes MAX_WAIT_MS.
    // The bound also keeps the addition below from overflowing on a huge client value.
    const int64_t timeout = std::clamp<int64_t>(params.optLong("timeoutMs").value_or(DEFAULT_WAIT_MS), 0, MAX_WAIT_MS);
    const Clock& clock = node().clock;
    // Fixed once, before the first look, so the total wait does not grow with the number of looks
    // or with the time each one takes.
    const int64_t deadline = clock.nowMillis() + timeout;
    // The look runs after this method has returned, so hash and deadline are copied into it, while
    // this and the clock are held by reference and must outlive the poll. Each look opens its own
    // read through transactionByHash, so no lock or transaction is held between looks, which
    // leaves commits free to go on.
    return RpcPoll{[this, hash, deadline, &clock]() -> std::optional<Json> {
                       Json answer = transactionByHash(hash);
                       const Json* status = answer.find("status");
                       if (status != nullptr && status->isString() && status->asString() == STATUS_FINAL) {
                           return answer;
                       }
                       // Tested after the lookup, so a transaction that turned final is reported
                       // as such even if the deadline has passed meanwhile. On timeout the client
                       // gets the last view, PENDING or UNKNOWN, with timedOut added; a FINAL
                       // answer has no such key. The empty optional below asks for another look.
                       if (clock.nowMillis() >= deadline) {
                           answer.set("timedOut", Json::boolean(true));
                           return answer;
                       }
                       return std::nullopt;
                   },
                   WAIT_POLL_MS};
}

// ---- Node, chain and epoch

Json VelmoraRpcService::info() const {
    const Collaborators& n = node();
    // Fetched once, so height, hash and timestamp in the answer belong to the same block even if
    // the chain grows during the call. It is used without a null check: the chain must already
    // hold a block.
    const auto tip = n.blockManager.lastBlock();
    Json out = Json::object();
    out.set("chainId", text(n.chainSpec.getNetworkId()));
    out.set("chainSpecDigest", text(n.chainSpecHolder.digest()));
    out.set("genesisHash", text(n.genesisHolder.genesisHash()));
    out.set("version", Json::string(std::string(AppVersion::SOFTWARE)));
    out.set("apiVersion", Json::string(std::string(AppVersion::API)));
    out.set("wireProtocolVersion", text(n.nodeProperties.getProtocolVersion()));
    out.set("nodeKey", text(n.nodeKeyHolder.getPublicKeyAsHexString()));
    out.set("tip", Json::object({{"height", Json::number(tip->getHeight())},
                                 {"hash", text(tip->getHash())},
                                 {"timestamp", Json::number(tip->getTimestamp())}}));
    out.set("epoch", Json::number(n.epochService.epochIndex()));
    out.set("syncStatus", Json::string(std::string(toString(n.syncStatus.getStatus()))));
    // Having caught up is not enough: a node whose chain is marked corrupt reports false here even
    // with a SYNCHRONIZED status. syncStatus and chainCorrupt are given separately so a client can
    // tell which of the two is the cause.
    out.set("synchronized",
            Json::boolean(n.syncStatus.getStatus() == SyncStatus::SYNCHRONIZED && !n.chainIntegrity.isCorrupt()));
    out.set("chainCorrupt", Json::boolean(n.chainIntegrity.isCorrupt()));
    // One less than the network size, which velmora_getStats reports in full as nodesCount: 5
    // there is 4 here. The cast comes before the subtraction, so a size of zero gives -1 and not a
    // huge unsigned number.
    out.set("peers", Json::number(static_cast<int64_t>(n.network.networkSize()) - 1));
    out.set("finality", Json::string("instant"));
    return out;
}

// Gathers values from several holders: most from ConsensusProperties, minimumFee and maxSupply
// from Constants, identity and digests from the chain spec and genesis holders. Amounts are
// written through DecimalJson and counts, heights and durations through Json::number; a new field
// has to pick the matching one.
Json VelmoraRpcService::chainSpecView() const {
    const Collaborators& n = node();
    const ConsensusProperties& c = n.consensus;
    Json out = Json::object();
    out.set("networkId", text(n.chainSpec.getNetworkId()));
    out.set("digest", text(n.chainSpecHolder.digest()));
    out.set("genesisHash", text(n.genesisHolder.genesisHash()));
    out.set("epochHeight", Json::number(c.getEpochHeight()));
    out.set("timeSlotDurationMs", Json::number(c.getTimeSlotDuration()));
    out.set("timeSlotIntervalMs", Json::number(c.getTimeSlotInterval()));
    out.set("slotPeriodMs", Json::number(c.getPeriod()));
    out.set("validatorsCount", Json::number(c.getPromotersCount()));
    out.set("rotatingProducerSeats", Json::number(c.getRotatingProducerSeats()));
    out.set("blockCapacity", Json::number(c.getBlockCapacity()));
    out.set("rewardBlock", DecimalJson::number(c.getRewardBlock()));
    out.set("rewardHalvingPeriod", Json::number(c.getRewardHalvingPeriod()));
    out.set("rewardTailFloor", DecimalJson::number(c.getRewardTailFloor()));
    out.set("treasuryFeeShareBps", Json::number(c.getTreasuryFeeShareBps()));
    out.set("minimumFee", DecimalJson::number(Constants::getMINIMUM_FEE()));
    out.set("validatorRegistrationFee", DecimalJson::number(c.getFeePromoterTx()));
    out.set("validatorDeposit", DecimalJson::number(c.getAmountPromoterTx()));
    out.set("tokenCreateFee", DecimalJson::number(c.getFeeCreateTokenTx()));
    out.set("tokenActivationHeight", Json::number(c.getTokenActivationHeight()));
    out.set("maxSupply", DecimalJson::number(Constants::getMAX_SUPPLY()));
    out.set("treasuryAddress", text(c.getGenesisAddress()));
    out.set("amountScale", Json::number(8));
    return out;
}

Json VelmoraRpcService::stats() const {
    const Collaborators& n = node();
    Json out = Json::object();
    out.set("nodesCount", Json::number(n.network.networkSize()));
    out.set("blocksCount", Json::number(n.blockManager.count()));
    out.set("transactionsCount", Json::number(n.txManager.count()));
    out.set("pendingTransactions", Json::number(n.txManager.mempoolSize()));
    out.set("blockProductionTimeMs", Json::number(n.blockManager.avgProductionTime()));
    out.set("transactionsPerSecond", DecimalJson::number(n.txManager.producingPerSecond()));
    out.set("epoch", Json::number(n.epochService.epochIndex()));
    out.set("epochStart", Json::number(n.epochService.epochStart()));
    out.set("validatorsCount", Json::number(static_cast<int64_t>(n.epochService.promotersPublicKeys().size())));
    out.set("maxSupply", DecimalJson::number(Constants::getMAX_SUPPLY()));
    out.set("circulatingSupply", DecimalJson::number(n.supplyService.circulating()));
    return out;
}

Json VelmoraRpcService::epoch() const {
    const Collaborators& n = node();
    const auto genesis = n.blockManager.lastGenesisBlock();
    const int64_t epochHeight = n.consensus.getEpochHeight();
    Json validators = Json::array();
    for (const std::string& key : genesis->getActivePromoters()) validators.push(text(key));
    // Starts as null and is replaced just when the lookup succeeds. The try covers that one call,
    // so a failure to name the slot's owner costs a single field, while errors from the other
    // lookups still fail the whole request.
    Json owner = Json::null();
    try {
        owner = text(n.epochService.currentSlotOwner());
    } catch (const std::exception&) {
        // No owner to show (an empty producer set, or a clock before the epoch start).
    }
    Json out = Json::object();
    out.set("index", Json::number(genesis->getEpochIndex()));
    out.set("genesisHeight", Json::number(genesis->getHeight()));
    out.set("genesisHash", text(genesis->getHash()));
    out.set("startTimestamp", Json::number(genesis->getTimestamp()));
    out.set("epochHeight", Json::number(epochHeight));
    // epochHeight counts the blocks between two genesis blocks, hence the extra one. With a
    // genesis at height 200 and an epochHeight of 100, the blocks 201 to 300 fill the epoch and
    // the next genesis is expected at 301.
    out.set("nextGenesisHeight", Json::number(genesis->getHeight() + epochHeight + 1));
    out.set("slotPeriodMs", Json::number(n.consensus.getPeriod()));
    out.set("currentSlot", Json::number(n.epochService.slotNumber(n.clock.nowMillis())));
    out.set("currentSlotOwner", std::move(owner));
    out.set("activeAnchorCount", Json::number(genesis->getActiveAnchorCount()));
    out.set("validators", std::move(validators));
    return out;
}

// ---- Accounts and tokens

std::string VelmoraRpcService::address(const Params& params) {
    std::string value = params.string("address");
    if (!AddressPattern::matches(value)) throw RpcErrors::invalidParams("Invalid address '" + value + "'");
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

Json VelmoraRpcService::spendable(const std::string& address) const {
    // Runs inside the call's read lock, so both reads see one chain state.
    const Collaborators& n = node();
    return DecimalJson::number(SpendableBalance::of(n.stateManager, n.txManager, address));
}

// Puts the pending and the committed side next to each other. balance and nextNonce take the
// address's pending transactions into account, committedBalance and committedNonce do not. With 10
// committed and a pending debit of 3, balance is 7 and committedBalance is still 10.
Json VelmoraRpcService::account(const std::string& address) const {
    const Collaborators& n = node();
    Json out = Json::object();
    out.set("address", text(address));
    out.set("balance", spendable(address));
    out.set("committedBalance", DecimalJson::number(n.stateManager.walletBalanceByAddress(address)));
    out.set("nextNonce", Json::number(n.txManager.expectedNonce(address)));
    out.set("committedNonce", Json::number(n.stateManager.nonceByAddress(address)));
    // Counts what the address has sent and not yet seen committed; incoming pending transfers are
    // not included. The transactions are loaded to be counted, so the cost grows with their
    // number.
    out.set("pendingCount",
            Json::number(static_cast<int64_t>(n.uTransactionRepo.findAllBySenderAddress(address).size())));
    out.set("isValidatorWallet", Json::boolean(n.stateManager.isValidatorWallet(address)));
    return out;
}

// The page covers final transactions alone, newest first. Pending ones are added beside it under
// their own key: they are not counted in the total, not cut to the page size, and come back
// complete with each page asked for. They are also just those the address sent, while the final
// ones include those it received.
Json VelmoraRpcService::transactionsByAddress(const std::string& address, const Params& params) const {
    const Collaborators& n = node();
    const AppPageRequest request = pageable(params, {"timestamp"}, SortDirection::DESC);
    const auto found = n.txManager.findBySenderAddressOrRecipientAddress(address, request);
    Json pending = Json::array();
    for (const auto& tx : n.uTransactionRepo.findAllBySenderAddress(address)) pending.push(txView(*tx));
    Page<Json> views{{}, found.total};
    for (const auto& tx : found.content) {
        const auto receipt = n.receiptRepo.findOneByTransactionHash(tx->getHash());
        views.content.push_back(txView(*tx, receipt.get()));
    }
    Json out = page(request, views, askedPage(params));
    out.set("pending", std::move(pending));
    return out;
}

// ---- Submissions and fees

Json VelmoraRpcService::txParams(const Params& params) {
    const auto& all = params.all();
    if (!all) throw RpcErrors::invalidParams("Missing transaction");
    if (const Json* tx = all->find("tx"); tx != nullptr && tx->isObject()) return *tx;
    return *all;
}

// Binds the JSON to the request type of its kind, converts that to an unconfirmed transaction and
// offers it to the manager. The last branch stands for exitValidator without testing for it, so
// callers must pass one of the four known kinds; a fifth kind needs its own branch above it.
Json VelmoraRpcService::submit(const std::string& kind, const Json& tx) const {
    VelmoraTxManager& manager = node().txManager;
    std::shared_ptr<UnconfirmedTransaction> pending;
    try {
        if (kind == "transfer") {
            pending = TxRequestConverter::convert(bind<TransferTxRequest>(tx));
        } else if (kind == "token") {
            pending = TxRequestConverter::convert(bind<TokenTxRequest>(tx));
        } else if (kind == "registerValidator") {
            pending = TxRequestConverter::convert(bind<PromoterTxRequest>(tx));
        } else {
            pending = TxRequestConverter::convert(bind<ExitPromoterTxRequest>(tx));
        }
    } catch (const ConstraintViolationException& e) {
        // A value the conversion needs is missing: the client's error, reported like the other violations.
        throw RpcErrors::invalidParams(ConstraintViolationException::MESSAGE, sortedViolations(e));
    } catch (const AmountOutOfRangeException&) {
        // An amount outside the range is answered as REJECTED, not as invalid params: the request
        // was well formed and its fields passed validation, but the value cannot be carried by a
        // transaction.
        throw RpcException(RpcErrors::REJECTED, AmountOutOfRangeException::MESSAGE);
    }
    // Outside the try on purpose of scope: errors raised by admission pass through to the caller
    // unchanged. The hash is taken from the transaction that add returns, not from the one handed
    // in. The answer says PENDING, since finality comes with a later block and is asked for
    // through the hash.
    const auto admitted = manager.add(pending);
    return Json::object({{"hash", text(admitted->getHash())}, {"status", Json::string(STATUS_PENDING)}});
}

// The rule tells a client how to read the amount: "minimum" is a lower bound, "exact" is the fee
// itself. Creating a token is a separate kind here although it is submitted as "token" like the
// other token operations, because its fee comes from a different setting.
Json VelmoraRpcService::estimateFee(const std::string& kind) const {
    const ConsensusProperties& c = node().consensus;
    Decimal fee;
    std::string rule;
    if (kind == "transfer" || kind == "token" || kind == "exitValidator") {
        fee = Constants::getMINIMUM_FEE();
        rule = "minimum";
    } else if (kind == "registerValidator") {
        fee = c.getFeePromoterTx();
        rule = "exact";
    } else if (kind == "tokenCreate") {
        fee = c.getFeeCreateTokenTx();
        rule = "exact";
    } else {
        throw RpcErrors::invalidParams("Unknown fee kind '" + kind + "'");
    }
    return Json::object({{"kind", text(kind)},
                         {"fee", DecimalJson::number(fee)},
                         {"rule", Json::string(rule)},
                         {"feeMarket", Json::boolean(false)}});
}

// ---- Blocks and validators

std::shared_ptr<Block> VelmoraRpcService::blockByHeight(int64_t height) const {
    const auto blocks = node().blockManager.allByHeightIn({height});
    if (blocks.empty()) throw RpcErrors::notFound("Block #" + std::to_string(height) + " not found");
    return blocks.front();
}

// Builds the view of either block kind, in one read so that the counts and transactions belong to
// the same state. The dynamic_cast to GenesisBlock decides the kind: a genesis returns early with
// its validator set, and anything else has to be a MainBlock.
Json VelmoraRpcService::blockView(const Block& block, bool includeTransactions) const {
    return read([&] {
        const Collaborators& n = node();
        const auto* genesis = dynamic_cast<const GenesisBlock*>(&block);
        Json view = Json::object();
        view.set("type", Json::string(genesis ? "genesis" : "main"));
        view.set("height", Json::number(block.getHeight()));
        view.set("hash", text(block.getHash()));
        view.set("previousHash", text(block.getPreviousHash()));
        view.set("timestamp", Json::number(block.getTimestamp()));
        // Both keys are present for both kinds; a genesis block shows them empty instead of
        // passing on its own key and signature.
        view.set("producer", text(genesis ? std::string() : block.getPublicKey()));
        view.set("signature", text(genesis ? std::string() : block.getSignature()));
        if (genesis) {
            Json validators = Json::array();
            for (const std::string& key : genesis->getActivePromoters()) validators.push(text(key));
            view.set("epochIndex", Json::number(genesis->getEpochIndex()));
            view.set("activeAnchorCount", Json::number(genesis->getActiveAnchorCount()));
            view.set("validators", std::move(validators));
            // A genesis block reports zero transactions without a query, and includeTransactions
            // has no effect on it: no "transactions" key is added.
            view.set("transactionsCount", Json::number(0));
            return view;
        }
        // The reference form of the cast throws std::bad_cast for a block that is neither kind,
        // where a pointer would have to be tested.
        const auto& main = dynamic_cast<const MainBlock&>(block);
        // The block at height 0 is given epoch 0 directly, without asking the epoch service.
        // int64_t{0} gives the conditional a 64-bit integer on this side too, so the height-0 case
        // needs no narrower type.
        view.set("epochIndex", Json::number(main.getHeight() == 0 ? int64_t{0} : n.epochService.epochByBlock(main)));
        view.set("transactionMerkleHash", text(main.getTransactionMerkleHash()));
        view.set("stateMerkleHash", text(main.getStateMerkleHash()));
        view.set("receiptMerkleHash", text(main.getReceiptMerkleHash()));
        // The count is queried separately, so a view without transactions does not load them.
        view.set("transactionsCount", Json::number(n.txManager.countByBlock(main)));
        if (includeTransactions) view.set("transactions", blockTransactions(main));
        return view;
    });
}

// Lists a block's transactions grouped by kind: reward, transfers, tokens, registrations, exits,
// slashings. This is the order of the queries and not a position within the block. A new kind must
// be queried here as well, or it would be counted by the block view and yet missing from the list.
Json VelmoraRpcService::blockTransactions(const MainBlock& block) const {
    return read([&] {
        const Collaborators& n = node();
        std::unordered_map<std::string, std::shared_ptr<Receipt>> receipts;
        // All receipts of the block are fetched in one query and keyed by transaction hash, which
        // saves a query per transaction in the loop below.
        for (auto& receipt : n.receiptRepo.findAllByBlock(block)) receipts[receipt->getTransactionHash()] = receipt;
        std::vector<std::shared_ptr<Transaction>> txs;
        // A block may have no reward transaction, in which case the result is null and must not
        // enter the list, as the loop dereferences each entry.
        if (auto reward = n.txManager.rewardTxByBlock(block)) txs.push_back(reward);
        for (auto& tx : n.txManager.transferTxByBlock(block)) txs.push_back(tx);
        // A non-owning handle: the query only reads the block's identity during this call.
        const VelmoraTxManager::Blocks self{
            std::shared_ptr<const MainBlock>(std::shared_ptr<const MainBlock>(), &block)};
        for (auto& tx : n.txManager.tokenTxByBlocks(self)) txs.push_back(tx);
        for (auto& tx : n.txManager.promoterTxByBlock(block)) txs.push_back(tx);
        for (auto& tx : n.txManager.exitPromoterTxByBlock(block)) txs.push_back(tx);
        for (auto& tx : n.txManager.slashingTxByBlock(block)) txs.push_back(tx);
        Json list = Json::array();
        for (const auto& tx : txs) {
            const auto it = receipts.find(tx->getHash());
            // A transaction without a receipt is still listed, with a null receipt, instead of
            // being dropped or failing the block.
            list.push(txView(*tx, it == receipts.end() ? nullptr : it->second.get()));
        }
        return list;
    });
}

// Finds the block and builds its view in one read. A hash that is not stored gives an empty
// optional, not the RPC not-found error of velmora_getBlockByHash, so the caller decides what a
// missing block means.
std::optional<Json> VelmoraRpcService::committedBlockView(const std::string& hash, bool includeTransactions) const {
    return read([&]() -> std::optional<Json> {
        const auto block = node().blockManager.findByHash(hash);
        if (!block || !*block) return std::nullopt;
        return blockView(**block, includeTransactions);
    });
}

Json VelmoraRpcService::committedBlockTransactions(const std::string& hash) const {
    return read([&] {
        const auto block = node().blockManager.findByHash(hash);
        // Null for an unknown hash and for a genesis block alike; both then give an empty array.
        // The pointer does not own the block, which stays alive through the local result until the
        // lambda returns.
        const auto* main = block && *block ? dynamic_cast<const MainBlock*>(block->get()) : nullptr;
        return main ? blockTransactions(*main) : Json::array();
    });
}

// active says whether the validator's node key is in the set of the latest epoch genesis, while
// banned and exited come from its current state. The sources differ, so the flags do not exclude
// each other: a validator can be active for this epoch and already marked exited. The genesis is
// looked up on every call, once per row when a list is built.
Json VelmoraRpcService::validatorView(const PromoterState& state) const {
    const auto genesis = node().blockManager.lastGenesisBlock();
    const auto& active = genesis->getActivePromoters();
    const bool isActive = std::find(active.begin(), active.end(), state.getAddress()) != active.end();
    return Json::object({{"key", text(state.getAddress())},
                         {"walletAddress", text(state.getWalletAddress())},
                         {"registeredAt", Json::number(state.getCreateDate())},
                         {"active", Json::boolean(isActive)},
                         {"banned", Json::boolean(state.getBanned())},
                         {"exited", Json::boolean(state.getExited())}});
}

}  // namespace velmora
