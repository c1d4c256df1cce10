/*
 * Keeps a table of named RPC methods and runs them on request. A call to invoke looks up the
 * entry, turns positional parameters into named ones, runs the handler, and returns either a
 * finished result or a poll to be looked at later. What a handler throws passes through translate,
 * which turns it into an RpcException with a code. The table is methods_ in order of first
 * registration, and byName_ maps a name to its index there, so both must change together. A
 * running call holds a reference into methods_, so registration must not overlap with calls.
 */
#include "velmora/api/rpc/VelmoraRpcService.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/db/Database.h"
#include "velmora/db/StorageException.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/ExceptionType.h"
#include "velmora/exception/MessageException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("VelmoraRpcService"); }

// The null test comes first because building a std::string from a null pointer is undefined.
std::string orDefault(const char* message, const char* fallback) {
    return (message == nullptr || *message == '\0') ? std::string(fallback) : std::string(message);
}

// A client's text in the message stays whole.
std::string orDefault(const MessageException& e, const char* fallback) {
    return e.message().empty() ? std::string(fallback) : e.message();
}

}  // namespace

// The handler reads methods_ when it is called, so methods registered later are listed too. It
// captures this, so the object must stay at the same address while the entry is in use.
VelmoraRpcService::VelmoraRpcService(Database& database) : database_(database) {
    add("velmora_methods", {}, "List every method with its parameter order", [this](const Params&) {
        Json list = Json::array();
        for (const Method& m : methods_) list.push(m.spec.toJson());
        return list;
    });
}

// Registering a name a second time replaces the entry in place: its index, and so its position in
// the listing, stays the same.
void VelmoraRpcService::add(std::string name, std::initializer_list<std::string> params, std::string description,
                            Handler handler, Tx tx) {
    // The name is copied, not moved, because the lookup and the insertion below still need it.
    Method method{RpcMethodSpec{name, std::vector<std::string>(params), std::move(description)}, tx, std::move(handler),
                  nullptr};
    if (auto it = byName_.find(name); it != byName_.end()) {
        methods_[it->second] = std::move(method);
        return;
    }
    // The index is the size before push_back: with three methods present, the new one gets index
    // 3.
    byName_.emplace(std::move(name), methods_.size());
    methods_.push_back(std::move(method));
}

void VelmoraRpcService::addPoll(std::string name, std::initializer_list<std::string> params, std::string description,
                                PollHandler handler) {
    const std::string key = name;
    // The null handler is not reached, because invoke tests pollHandler first.
    add(std::move(name), params, std::move(description), nullptr, Tx::NONE);
    methods_[byName_.at(key)].pollHandler = std::move(handler);
}

std::vector<RpcMethodSpec> VelmoraRpcService::specs() const {
    std::vector<RpcMethodSpec> out;
    out.reserve(methods_.size());
    for (const Method& m : methods_) out.push_back(m.spec);
    return out;
}

bool VelmoraRpcService::hasMethod(std::string_view name) const { return byName_.contains(std::string(name)); }

// Absent and null parameters both give nullopt, and an object passes through with its keys
// unchecked. An array is matched by position: with names a and b, [5] becomes {a: 5} and b stays
// absent, while three items are rejected.
std::optional<Json> VelmoraRpcService::normalize(std::optional<Json> params, const std::vector<std::string>& names) {
    if (!params || params->isNull()) return std::nullopt;
    if (params->isObject()) return params;
    if (!params->isArray()) throw RpcErrors::invalidParams("params must be an object or an array");
    Json::Array& items = params->asArray();
    if (items.size() > names.size()) {
        throw RpcErrors::invalidParams("Too many positional parameters (expected " + std::to_string(names.size()) +
                                       ")");
    }
    Json named = Json::object();
    for (std::size_t i = 0; i < items.size(); ++i) named.set(names[i], std::move(items[i]));
    return named;
}

AppPageRequest VelmoraRpcService::pageable(const Params& params, std::vector<std::string> sort,
                                           SortDirection direction) {
    const int64_t page = params.optLong("page").value_or(0);
    const int64_t size = params.optLong("size").value_or(20);
    if (page < 0) throw RpcErrors::invalidParams("page must be >= 0");
    // The message spells out the upper bound as text, so it must change along with MAX_PAGE_SIZE.
    if (size < 1 || size > MAX_PAGE_SIZE) throw RpcErrors::invalidParams("size must be 1..100");
    // No result has 2^31 pages, so the largest 32-bit page is already past the end of every one.
    const auto page32 = static_cast<int32_t>(std::min<int64_t>(page, std::numeric_limits<int32_t>::max()));
    return AppPageRequest(page32, static_cast<int32_t>(size), std::move(sort), direction);
}

// Gives the page as the client sent it, before pageable caps it: 3000000000 stays whole here but
// becomes 2147483647 in the request. The range check is left to pageable.
int64_t VelmoraRpcService::askedPage(const Params& params) { return params.optLong("page").value_or(0); }

Json VelmoraRpcService::page(const AppPageRequest& request, const Page<Json>& page) {
    return VelmoraRpcService::page(request, page, request.getPageNumber());
}

Json VelmoraRpcService::page(const AppPageRequest& request, const Page<Json>& page, int64_t askedPage) {
    const int64_t size = request.getPageSize();
    // Rounds up: 41 items at 20 per page give 60 / 20 = 3 pages, and 40 items give 59 / 20 = 2.
    // The size test prevents a division by zero.
    const int64_t totalPages = page.total == 0 || size <= 0 ? 0 : (page.total + size - 1) / size;
    Json list = Json::array();
    for (const Json& item : page.content) list.push(item);
    return Json::object({{"total", Json::number(page.total)},
                         {"page", Json::number(askedPage)},
                         {"pageSize", Json::number(request.getPageSize())},
                         {"totalPages", Json::number(totalPages)},
                         {"list", std::move(list)}});
}

// Never returns normally. The first matching clause wins, so a derived exception type must be
// placed before its base.
void VelmoraRpcService::translate(const std::string& method, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RpcException&) {
        throw;
    } catch (const NotFoundException& e) {
        throw RpcException(RpcErrors::NOT_FOUND, orDefault(e, "not found"));
    } catch (const ValidationException& e) {
        std::optional<Json> data;
        if (e.getType()) data = Json::object({{"type", Json::string(std::string(toString(*e.getType())))}});
        throw RpcException(RpcErrors::REJECTED, orDefault(e, "rejected"), std::move(data));
    } catch (const CoreException& e) {
        throw RpcException(RpcErrors::REJECTED, orDefault(e, "rejected"));
    } catch (const std::invalid_argument& e) {
        throw RpcException(RpcErrors::REJECTED, orDefault(e.what(), "rejected"));
    } catch (const SynchronizationException&) {
        throw RpcException(RpcErrors::NOT_SYNCHRONIZED, "Node is synchronizing");
    } catch (const StorageException& e) {
        // The node's storage, not the call, failed; the database logged it once.
        throw RpcException(RpcErrors::INTERNAL, e.what());
    } catch (const std::exception& e) {
        // The detail goes only to the log; control then falls to the throw at the end, and the
        // client gets a generic message.
        logger()->error("RPC {} failed: {}", method, orDefault(e.what(), "null"));
    } catch (...) {
        logger()->error("RPC {} failed: null", method);
    }
    throw RpcException(RpcErrors::INTERNAL, "Internal error");
}

RpcResult VelmoraRpcService::invoke(const std::string& name, std::optional<Json> params) const {
    const auto it = byName_.find(name);
    if (it == byName_.end()) throw RpcException(RpcErrors::METHOD_NOT_FOUND, "Method not found: " + name);
    const Method& method = methods_[it->second];
    // This runs outside the try block because normalize already reports bad input as RPC errors.
    const Params named(normalize(std::move(params), method.spec.params));
    try {
        if (method.pollHandler) {
            RpcPoll poll = method.pollHandler(named);
            // The first look runs on the calling thread, so an answer that is ready at once needs
            // no later polling.
            std::optional<Json> first = poll.look();
            if (first) return RpcResult(std::move(*first));
            // Later looks run on other threads after this call has returned: they own what they use.
            auto later = std::make_shared<RpcPoll>();
            later->intervalMillis = poll.intervalMillis;
            // The lambda owns the look function and a copy of the method name, and holds no
            // reference to the service or the entry. Failures in later looks are translated just
            // as those in the first.
            later->look = [look = std::move(poll.look), methodName = method.spec.name]() -> std::optional<Json> {
                try {
                    return look();
                } catch (...) {
                    translate(methodName, std::current_exception());
                }
            };
            return RpcResult::later(std::move(later));
        }
        if (method.tx == Tx::READ) {
            // Chain lock first, then the transaction.
            std::optional<ReadGuard> hold;
            // The guard is declared outside the transaction, so it is released only after
            // inTransaction has returned. When node_ is unset, the read runs without the chain
            // lock.
            if (node_) hold.emplace(node_->chainLock);
            return database_.inTransaction(TxMode::READ_ONLY,
                                           [&](soci::session&) { return RpcResult(method.handler(named)); });
        }
        // For other Tx values the handler runs with no lock or transaction opened here.
        return RpcResult(method.handler(named));
    } catch (...) {
        translate(method.spec.name, std::current_exception());
    }
}

}  // namespace velmora
