#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/api/rpc/RpcProtocol.h"
#include "velmora/property/ApiRateLimitProperties.h"
#include "velmora/util/Json.h"

namespace velmora {

class VelmoraRpcService;

// Checks and runs one request text (a request object or a batch) and gives the answer text, or nothing when
// no answer is due. Knows nothing of transports and keeps no state between calls.
class RpcDispatcher {
public:
    // Answers a request object itself (a result), or leaves it to the method table (nothing).
    using Interceptor = std::function<std::optional<Json>(const Json& request)>;
    // Runs `next` on a method-call thread once `delayMillis` have passed (the next look of a poll).
    using Later = std::function<void(int64_t delayMillis, std::function<void()> next)>;
    // The answer (nothing: none is due), or the failure that is not a JSON-RPC error; called exactly once.
    using Done = std::function<void(std::optional<std::string> answer, std::exception_ptr failure)>;

    // Nesting and number-literal bounds of request bodies; beyond them a body is a parse error.
    static constexpr std::size_t MAX_DEPTH = 128;
    static constexpr std::size_t MAX_NUMBER_LENGTH = 1000;

    RpcDispatcher(const VelmoraRpcService& rpc, const ApiRateLimitProperties& limits);

    // Polls wait on the calling thread. A failure that is not a JSON-RPC error leaves as it is.
    std::optional<std::string> handle(std::string_view body, const Interceptor& intercept = nullptr) const;
    // The same, with every wait of a poll handed to `later`, so that no thread is held while a call waits.
    // `done` runs on the thread that finishes the last call (the caller's, when nothing waits).
    void handleAsync(std::string_view body, Interceptor intercept, Later later, Done done) const;
    // One request object, polls waiting on the calling thread.
    std::optional<RpcResponse> handleOne(const Json& node, const Interceptor& intercept = nullptr) const;

    static std::string toJson(const Json& value) { return value.write(); }

    // The refusal of a body longer than the limit, as the dispatcher writes it.
    static std::string tooLargeAnswer(int32_t limit);

private:
    struct Batch;
    struct Started;

    Started start(const Json& node, const Interceptor& intercept) const;
    void proceed(const std::shared_ptr<Batch>& batch) const;

    const VelmoraRpcService& rpc_;
    const ApiRateLimitProperties& limits_;
};

}  // namespace velmora
