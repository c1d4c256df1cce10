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

class Database;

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

    explicit VelmoraRpcService(Database& database);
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
    // The paging parameters "page" (default 0) and "size" (default 20, at most MAX_PAGE_SIZE).
    static AppPageRequest pageable(const Params& params, std::vector<std::string> sort = {});
    // The page object of one page of results: total, page, pageSize, totalPages, list.
    static Json page(const AppPageRequest& request, const Page<Json>& page);

protected:
    // Registration, for the constructors only: one line per method.
    void add(std::string name, std::initializer_list<std::string> params, std::string description, Handler handler,
             Tx tx = Tx::READ);
    void addPoll(std::string name, std::initializer_list<std::string> params, std::string description,
                 PollHandler handler);

private:
    // The method's exceptions as JSON-RPC errors (RpcException passes unchanged).
    [[noreturn]] static void translate(const std::string& method, std::exception_ptr failure);

    Database& database_;
    std::vector<Method> methods_;                          // registration order
    std::unordered_map<std::string, std::size_t> byName_;  // exact names
};

}  // namespace velmora
