#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/exception/MessageException.h"
#include "velmora/util/Json.h"

namespace velmora {

// The error object of one answer.
struct RpcError {
    int32_t code = 0;
    std::string message;
    std::optional<Json> data;

    Json toJson() const;
    bool operator==(const RpcError&) const = default;
};

// Ends the call in progress with a JSON-RPC error; the dispatcher answers it for that one request.
class RpcException : public MessageException {
public:
    RpcException(int32_t code, const std::string& message, std::optional<Json> data = std::nullopt);

    int32_t code() const noexcept { return code_; }
    const std::optional<Json>& data() const noexcept { return data_; }
    RpcError toError() const { return RpcError{code_, message(), data_}; }

private:
    int32_t code_;
    std::optional<Json> data_;
};

class RpcErrors {
public:
    RpcErrors() = delete;

    static constexpr int32_t PARSE_ERROR = -32700;
    static constexpr int32_t INVALID_REQUEST = -32600;
    static constexpr int32_t METHOD_NOT_FOUND = -32601;
    static constexpr int32_t INVALID_PARAMS = -32602;
    static constexpr int32_t INTERNAL = -32603;
    static constexpr int32_t NOT_FOUND = -32000;
    static constexpr int32_t REJECTED = -32001;
    static constexpr int32_t NOT_SYNCHRONIZED = -32002;
    static constexpr int32_t LIMIT = -32003;
    static constexpr int32_t RATE_LIMITED = -32004;

    static RpcException invalidParams(const std::string& message, std::optional<Json> data = std::nullopt);
    static RpcException notFound(const std::string& message);
};

// One answer: a result or an error, never both. "id" is always written (null when there is none).
class RpcResponse {
public:
    static RpcResponse ok(std::optional<Json> id, Json result);
    static RpcResponse fail(std::optional<Json> id, RpcError error);

    const std::string& jsonrpc() const { return jsonrpc_; }
    const std::optional<Json>& id() const { return id_; }
    const std::optional<Json>& result() const { return result_; }
    const std::optional<RpcError>& error() const { return error_; }

    Json toJson() const&;
    Json toJson() &&;  // moves the result out

private:
    RpcResponse() = default;

    std::string jsonrpc_ = "2.0";
    std::optional<Json> id_;
    std::optional<Json> result_;
    std::optional<RpcError> error_;
};

// One server push: a JSON-RPC notification, so it carries no "id" and the client does not answer it.
struct RpcNotification {
    std::string jsonrpc = "2.0";
    std::string method;
    Json params;

    Json toJson() const;
    bool operator==(const RpcNotification&) const = default;
};

struct RpcMethodSpec {
    std::string name;
    std::vector<std::string> params;
    std::string description;

    Json toJson() const;
    bool operator==(const RpcMethodSpec&) const = default;
};

// The named parameters of one call (an object, or nothing). Absent and JSON null are the same to every reader;
// every refusal is an invalid-params error naming the parameter.
class Params {
public:
    explicit Params(std::optional<Json> node = std::nullopt) : node_(std::move(node)) {}

    const std::optional<Json>& all() const { return node_; }
    const Json* raw(std::string_view name) const;
    std::optional<std::string> optString(std::string_view name) const;
    std::string string(std::string_view name) const;
    std::optional<int64_t> optLong(std::string_view name) const;
    int64_t longValue(std::string_view name) const;
    // A value outside the 32-bit range saturates, so that a caller's range check refuses it in its own words.
    int32_t intValue(std::string_view name, int32_t defaultValue) const;
    bool boolValue(std::string_view name, bool defaultValue) const;
    const Json& obj(std::string_view name) const;
    std::vector<std::string> stringList(std::string_view name) const;

private:
    std::optional<Json> node_;
};

// The two methods only the WebSocket endpoint answers, as the discovery document lists them after the table's.
const std::vector<RpcMethodSpec>& subscriptionSpecs();

// The value text a JSON number stands for when it is read as a double: integral literals keep their digits,
// others give the shortest text of the nearest double (1.50 gives 1.5). Literals beyond the double range keep
// their source text.
std::string rpcNumberText(const Json& number);

// A call that answers later: `look` runs once at the call and then again `intervalMillis` after each look that
// gave nothing, on a method-call thread, never holding one between looks. Each look gives the result or nothing.
struct RpcPoll {
    std::function<std::optional<Json>()> look;
    int64_t intervalMillis = 0;
};

// What a method gives: a value now, or a poll whose first look has given nothing yet.
struct RpcResult {
    Json value;
    std::shared_ptr<RpcPoll> poll;  // set when the answer comes later

    RpcResult(Json v = Json()) : value(std::move(v)) {}  // NOLINT: a plain value is a result
    static RpcResult later(std::shared_ptr<RpcPoll> poll) {
        RpcResult r;
        r.poll = std::move(poll);
        return r;
    }
};

}  // namespace velmora
