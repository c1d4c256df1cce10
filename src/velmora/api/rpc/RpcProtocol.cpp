/*
 * Builds the JSON of the JSON-RPC messages and reads the named parameters of a call with strict
 * type checks. An answer is made through `ok` or `fail` and written by `toJson`, while the Params
 * readers go through `raw`, which gives absence and null one meaning. A reader returns a typed
 * value or its default, or throws the error made by RpcErrors::invalidParams. Integers are read
 * from their literal text, so a 64-bit value does not lose digits in a double.
 */
#include "velmora/api/rpc/RpcProtocol.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace velmora {

namespace {

// Judges the spelling, not the value: 1e3 and 5.0 are not integral here although their values are
// whole.
bool isIntegralLiteral(const std::string& text) { return text.find_first_of(".eE") == std::string::npos; }

// Optional sign and at least one digit, nothing else.
bool isPlainInteger(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // An empty text or a lone sign has no digit and is refused.
    if (at == text.size()) return false;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
    }
    return true;
}

std::optional<int64_t> parseInt64(std::string_view text) {
    // from_chars takes a minus but no plus, so the plus is removed first. That alone would let
    // "+-5" through as -5, which is why optLong tests string values with isPlainInteger
    // beforehand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value beyond 64 bits, such as 9223372036854775808, gives nothing, and so does text left
    // over after the digits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Appended, not inserted in front: GCC 12 at -O2 takes the insert's copy for an overlapping one (-Wrestrict).
std::string quoted(std::string_view name) { return std::string(1, '\'').append(name).append(1, '\''); }

}  // namespace

Json RpcError::toJson() const {
    Json out = Json::object();
    out.set("code", Json::number(code));
    out.set("message", Json::string(message));
    // Without data the member is left out, not written as null.
    if (data) out.set("data", *data);
    return out;
}

RpcException::RpcException(int32_t code, const std::string& message, std::optional<Json> data)
    : MessageException(message), code_(code), data_(std::move(data)) {}

RpcException RpcErrors::invalidParams(const std::string& message, std::optional<Json> data) {
    return RpcException(INVALID_PARAMS, message, std::move(data));
}

RpcException RpcErrors::notFound(const std::string& message) { return RpcException(NOT_FOUND, message); }

RpcResponse RpcResponse::ok(std::optional<Json> id, Json result) {
    RpcResponse r;
    r.id_ = std::move(id);
    r.result_ = std::move(result);
    return r;
}

RpcResponse RpcResponse::fail(std::optional<Json> id, RpcError error) {
    RpcResponse r;
    r.id_ = std::move(id);
    r.error_ = std::move(error);
    return r;
}

// The temporary copy selects the moving overload below, so the layout of an answer is written in
// one place and this object keeps its result.
Json RpcResponse::toJson() const& { return RpcResponse(*this).toJson(); }

Json RpcResponse::toJson() && {
    Json out = Json::object();
    out.set("jsonrpc", Json::string(jsonrpc_));
    out.set("id", id_ ? std::move(*id_) : Json::null());
    if (error_) {
        out.set("error", error_->toJson());
    } else {
        out.set("result", result_ ? std::move(*result_) : Json::null());
    }
    return out;
}

Json RpcNotification::toJson() const {
    return Json::object({{"jsonrpc", Json::string(jsonrpc)}, {"method", Json::string(method)}, {"params", params}});
}

Json RpcMethodSpec::toJson() const {
    Json names = Json::array();
    for (const std::string& p : params) names.push(Json::string(p));
    return Json::object(
        {{"name", Json::string(name)}, {"params", std::move(names)}, {"description", Json::string(description)}});
}

const std::vector<RpcMethodSpec>& subscriptionSpecs() {
    static const std::vector<RpcMethodSpec> specs{
        {"velmora_subscribe",
         {"kind", "params"},
         "WebSocket only: kind = newBlocks {fromHeight?, includeTransactions?} | addressActivity {addresses[]}"},
        {"velmora_unsubscribe", {"subscription"}, "WebSocket only: cancel a subscription"},
    };
    return specs;
}

std::string rpcNumberText(const Json& number) {
    const std::string& text = number.numberText();
    if (isIntegralLiteral(text)) return text;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A literal such as 1e400 does not fit a double and comes back as it was written.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return text;
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double:
    // 1e3 becomes 1000 and 2.0 becomes 2.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// The pointer reaches into the node held here, so it must not outlive this object.
const Json* Params::raw(std::string_view name) const {
    if (!node_) return nullptr;
    const Json* member = node_->find(name);
    if (member == nullptr || member->isNull()) return nullptr;
    return member;
}

std::optional<std::string> Params::optString(std::string_view name) const {
    const Json* v = raw(name);
    if (v == nullptr) return std::nullopt;
    if (v->isString()) return v->asString();
    // The number 42 and the string "42" read the same; booleans, arrays and objects are refused.
    if (v->isNumber()) return rpcNumberText(*v);
    throw RpcErrors::invalidParams("Parameter " + quoted(name) + " must be a string");
}

std::string Params::string(std::string_view name) const {
    auto v = optString(name);
    if (!v) throw RpcErrors::invalidParams("Missing parameter " + quoted(name));
    return std::move(*v);
}

std::optional<int64_t> Params::optLong(std::string_view name) const {
    const Json* v = raw(name);
    if (v == nullptr) return std::nullopt;
    std::optional<int64_t> value;
    // An integer may come as a number or as a string of digits. The literals 5.0 and 1e3, the
    // string " 5" and a value beyond 64 bits leave `value` empty and end in the refusal below.
    if (v->isNumber() && isIntegralLiteral(v->numberText())) {
        value = parseInt64(v->numberText());
    } else if (v->isString() && isPlainInteger(v->asString())) {
        value = parseInt64(v->asString());
    }
    if (!value) throw RpcErrors::invalidParams("Parameter " + quoted(name) + " must be an integer");
    return value;
}

int64_t Params::longValue(std::string_view name) const {
    auto v = optLong(name);
    if (!v) throw RpcErrors::invalidParams("Missing parameter " + quoted(name));
    return *v;
}

int32_t Params::intValue(std::string_view name, int32_t defaultValue) const {
    auto v = optLong(name);
    if (!v) return defaultValue;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    // 5000000000 becomes 2147483647. A value beyond 64 bits does not get here, since optLong has
    // refused it.
    return static_cast<int32_t>(*v < lo ? lo : (*v > hi ? hi : *v));
}

bool Params::boolValue(std::string_view name, bool defaultValue) const {
    const Json* v = raw(name);
    if (v == nullptr) return defaultValue;
    // Nothing is converted: the string "true" and the number 1 are refused.
    if (!v->isBool()) throw RpcErrors::invalidParams("Parameter " + quoted(name) + " must be a boolean");
    return v->asBool();
}

const Json& Params::obj(std::string_view name) const {
    const Json* v = raw(name);
    if (v == nullptr) throw RpcErrors::invalidParams("Missing parameter " + quoted(name));
    if (!v->isObject()) throw RpcErrors::invalidParams("Parameter " + quoted(name) + " must be an object");
    return *v;
}

std::vector<std::string> Params::stringList(std::string_view name) const {
    const Json* v = raw(name);
    if (v == nullptr) throw RpcErrors::invalidParams("Missing parameter " + quoted(name));
    const std::string refusal = "Parameter " + quoted(name) + " must be an array of strings";
    if (!v->isArray()) throw RpcErrors::invalidParams(refusal);
    std::vector<std::string> out;
    out.reserve(v->asArray().size());
    for (const Json& item : v->asArray()) {
        // Unlike optString, this takes no numbers as text. An empty array passes and gives an
        // empty list, which the caller has to judge.
        if (!item.isString()) throw RpcErrors::invalidParams(refusal);
        out.push_back(item.asString());
    }
    return out;
}

}  // namespace velmora
