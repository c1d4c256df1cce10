#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/api/rpc/RpcProtocol.h"
#include "velmora/repo/AppPageRequest.h"
#include "velmora/util/Json.h"

namespace velmora {

class BlockManager;
class Block;
class ChainIntegrity;
class ChainSpec;
class ChainSpecHolder;
class Clock;
class ConsensusProperties;
class Database;
class EpochService;
class GenesisHolder;
class MainBlock;
class NetworkApiService;
class NodeKeyHolder;
class NodeProperties;
class PromoterState;
class Receipt;
class ReceiptRepo;
class StateManager;
class SupplyService;
class SyncStatusProvider;
class TokenBalanceStateService;
class TokenStateService;
class Transaction;
class TransactionRepo;
class UnconfirmedTransaction;
class UTransactionRepo;
class VelmoraLock;
class VelmoraTxManager;

// The JSON-RPC method table: names, parameter order, descriptions, transaction modes, and the translation of
// the node's exceptions into JSON-RPC errors. Filled in the constructor and only read afterwards, so calls from
// any number of threads take no lock.
class VelmoraRpcService {
public:
    enum class Tx { READ, NONE };

    using Handler = std::function<Json(const Params&)>;
    // A method that answers later: it gives the poll, whose looks run without a transaction of the table's own.
    using PollHandler = std::function<RpcPoll(const Params&)>;

    struct Method {
        RpcMethodSpec spec;
        Tx tx = Tx::READ;
        Handler handler;          // set for a method that answers at once
        PollHandler pollHandler;  // set for a method that answers later
    };

    static constexpr int32_t MAX_PAGE_SIZE = 100;
    static constexpr int64_t MAX_BLOCK_RANGE = 100;
    static constexpr int64_t MAX_WAIT_MS = 60000;
    static constexpr int64_t DEFAULT_WAIT_MS = 30000;
    static constexpr int64_t WAIT_POLL_MS = 500;
    static constexpr const char* STATUS_FINAL = "FINAL";
    static constexpr const char* STATUS_PENDING = "PENDING";
    static constexpr const char* STATUS_UNKNOWN = "UNKNOWN";

    // What the node's methods read and call. All outlive the service.
    struct Collaborators {
        Database& database;
        VelmoraLock& chainLock;
        const Clock& clock;
        const ChainSpec& chainSpec;
        BlockManager& blockManager;
        VelmoraTxManager& txManager;
        StateManager& stateManager;
        EpochService& epochService;
        TokenStateService& tokenStateService;
        TokenBalanceStateService& tokenBalanceStateService;
        NetworkApiService& network;
        const NodeKeyHolder& nodeKeyHolder;
        const NodeProperties& nodeProperties;
        const ConsensusProperties& consensus;
        const SyncStatusProvider& syncStatus;
        const ChainIntegrity& chainIntegrity;
        const ChainSpecHolder& chainSpecHolder;
        const GenesisHolder& genesisHolder;
        const SupplyService& supplyService;
        const TransactionRepo& transactionRepo;
        const UTransactionRepo& uTransactionRepo;
        const ReceiptRepo& receiptRepo;
    };

    // The table machinery with velmora_methods alone; callers register their own methods.
    explicit VelmoraRpcService(Database& database);
    // The node's full table of methods.
    explicit VelmoraRpcService(const Collaborators& node);
    virtual ~VelmoraRpcService() = default;
    VelmoraRpcService(const VelmoraRpcService&) = delete;
    VelmoraRpcService& operator=(const VelmoraRpcService&) = delete;

    // The descriptions in registration order.
    std::vector<RpcMethodSpec> specs() const;
    bool hasMethod(std::string_view name) const;
    // Runs one call: RpcException for every failure of the call itself. A poll method gives its result at
    // once when its first look finds one, otherwise the poll, whose later looks translate failures the same way.
    RpcResult invoke(const std::string& name, std::optional<Json> params) const;

    // Positional parameters named in declaration order; an object as it is; absent or null as nothing.
    static std::optional<Json> normalize(std::optional<Json> params, const std::vector<std::string>& names);
    // The paging parameters "page" (default 0) and "size" (default 20, at most MAX_PAGE_SIZE), checked in 64
    // bits; a page beyond the 32-bit range asks past the end of any result.
    static AppPageRequest pageable(const Params& params, std::vector<std::string> sort = {},
                                   SortDirection direction = SortDirection::DESC);
    // The page object of one page of results: total, page, pageSize, totalPages, list. `page` echoes the page
    // the call asked for (see askedPage).
    static Json page(const AppPageRequest& request, const Page<Json>& page);
    static Json page(const AppPageRequest& request, const Page<Json>& page, int64_t askedPage);
    static int64_t askedPage(const Params& params);

    // ---- Views, for the node's table and the WebSocket pushes (each joins or opens a read-only transaction)
    Json transactionByHash(const std::string& hash) const;
    Json txView(const Transaction& tx, const Receipt* receipt = nullptr) const;
    Json txView(const UnconfirmedTransaction& tx) const;
    Json blockView(const Block& block, bool includeTransactions) const;
    Json blockTransactions(const MainBlock& block) const;
    // Null when no block has the hash.
    std::optional<Json> committedBlockView(const std::string& hash, bool includeTransactions) const;
    // Empty for an epoch genesis block or an unknown hash.
    Json committedBlockTransactions(const std::string& hash) const;

protected:
    // Registration, for the constructors only: one line per method.
    void add(std::string name, std::initializer_list<std::string> params, std::string description, Handler handler,
             Tx tx = Tx::READ);
    void addPoll(std::string name, std::initializer_list<std::string> params, std::string description,
                 PollHandler handler);

private:
    void registerNodeMethods();
    // Runs fn under the chain's read side (when the table has the chain) inside a read-only transaction.
    template <class F>
    auto read(F&& fn) const;
    const Collaborators& node() const;

    Json info() const;
    Json chainSpecView() const;
    Json stats() const;
    Json epoch() const;
    static std::string address(const Params& params);
    Json spendable(const std::string& address) const;
    Json account(const std::string& address) const;
    Json transactionsByAddress(const std::string& address, const Params& params) const;
    Json validatorView(const PromoterState& state) const;
    static Json txParams(const Params& params);
    Json submit(const std::string& kind, const Json& tx) const;
    Json estimateFee(const std::string& kind) const;
    std::shared_ptr<Block> blockByHeight(int64_t height) const;
    RpcPoll waitForFinality(const Params& params) const;

    // The method's exceptions as JSON-RPC errors (RpcException passes unchanged).
    [[noreturn]] static void translate(const std::string& method, std::exception_ptr failure);

    Database& database_;
    std::optional<Collaborators> node_;
    std::vector<Method> methods_;                          // registration order
    std::unordered_map<std::string, std::size_t> byName_;  // exact names
};

}  // namespace velmora
