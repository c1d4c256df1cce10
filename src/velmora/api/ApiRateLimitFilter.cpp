/*
 * Refuses submissions and JSON-RPC calls of a client that sends faster than its allowance, with
 * 429, and JSON-RPC bodies announced too large, with 413. shouldNotFilter picks the requests to
 * judge; doFilterInternal then compares the length first and takes a token second, so a 413 costs
 * the client none. Buckets refill when they are used, from the time since their last use, and idle
 * ones are swept from inside tryAcquire, so no timer is needed.
 */
#include "velmora/api/ApiRateLimitFilter.h"

#include <algorithm>

#include "velmora/api/ClientAddress.h"
#include "velmora/api/rpc/RpcProtocol.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Json.h"

namespace velmora {

ApiRateLimitFilter::ApiRateLimitFilter(const ApiRateLimitProperties& properties, const Clock& clock)
    : properties_(properties), clock_(clock), lastEviction_(clock.nowMillis()) {}

bool ApiRateLimitFilter::shouldNotFilter(const HttpRequest& request) const {
    if (!properties_.getEnabled()) return true;
    // Tested before the method, so a request to the JSON-RPC path is counted whatever its method.
    if (request.path == RPC_PATH) return false;
    if (request.method != "POST") return true;
    return !(request.path.starts_with(SUBMIT_PREFIX) || request.path == FAUCET_PATH);
}

std::optional<HttpResponse> ApiRateLimitFilter::doFilterInternal(const HttpRequest& request) {
    const bool rpc = request.path == RPC_PATH;
    const int32_t maxBody = properties_.getRpcMaxBodyBytes();
    // A request without an announced length passes here. A negative limit counts as 0, because the
    // cast alone would turn it into a huge unsigned bound.
    if (rpc && request.contentLength && *request.contentLength > static_cast<uint64_t>(std::max<int32_t>(maxBody, 0))) {
        return reject(413, true, RpcErrors::INVALID_REQUEST,
                      "Request too large (max " + std::to_string(maxBody) + " bytes)");
    }
    if (!tryAcquire(clientIp(request))) {
        HttpResponse refusal = reject(429, rpc, RpcErrors::RATE_LIMITED, "Rate limit exceeded");
        refusal.set("Retry-After", "1");
        return refusal;
    }
    return std::nullopt;
}

std::string ApiRateLimitFilter::clientIp(const HttpRequest& request) const {
    return ClientAddress::of(properties_.getTrustProxy(), request.header("X-Forwarded-For"), request.remoteAddress);
}

bool ApiRateLimitFilter::tryAcquire(std::string_view key) { return tryAcquire(key, clock_.nowMillis()); }

bool ApiRateLimitFilter::tryAcquire(std::string_view key, int64_t nowMillis) {
    // Comes before the shard's lock is taken: a sweep locks the shards one after another, this one
    // included.
    maybeEvict(nowMillis);
    const double burst = properties_.getBurst();
    Shard& shard = shards_[KeyHash{}(key) % SHARDS];
    LockGuard lock(shard.mutex);
    auto it = shard.buckets.find(key);
    if (it == shard.buckets.end()) {
        // A new client starts with a full bucket.
        it = shard.buckets.emplace(std::string(key), Bucket{burst, nowMillis}).first;
        size_.fetch_add(1, std::memory_order_relaxed);
    }
    Bucket& bucket = it->second;
    // Difference in double: two far-apart instants cannot overflow.
    const double elapsedSeconds =
        std::max(0.0, static_cast<double>(nowMillis) - static_cast<double>(bucket.last)) / 1000.0;
    // With 5 tokens a second and a burst of 10, a bucket at 0.5 used 300 ms later holds 0.5 + 1.5
    // = 2 tokens and keeps 1 after the take.
    bucket.tokens = std::min(burst, bucket.tokens + elapsedSeconds * properties_.getPerSecond());
    // Moved on a refusal too: the elapsed time is already in the tokens, and the old instant would
    // credit it again.
    bucket.last = nowMillis;
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

void ApiRateLimitFilter::maybeEvict(int64_t nowMillis) {
    // A sweep walks all shards, so it waits for 1000 buckets and for a minute since the last one.
    if (size_.load(std::memory_order_relaxed) < EVICT_EVERY) return;
    const int64_t lastSweep = lastEviction_.load();
    if (static_cast<double>(nowMillis) - static_cast<double>(lastSweep) < static_cast<double>(IDLE_EVICT_MS)) return;
    lastEviction_.store(nowMillis);
    for (Shard& shard : shards_) {
        LockGuard lock(shard.mutex);
        for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
            const double idle = static_cast<double>(nowMillis) - static_cast<double>(it->second.last);
            if (idle > static_cast<double>(IDLE_EVICT_MS)) {
                it = shard.buckets.erase(it);
                size_.fetch_sub(1, std::memory_order_relaxed);
            } else {
                ++it;
            }
        }
    }
}

HttpResponse ApiRateLimitFilter::reject(int status, bool rpc, int32_t code, const std::string& message) {
    Json body;
    if (rpc) {
        // The refusal rests on the head alone, before the body with the request's id is parsed, so
        // the error carries no id.
        body = RpcResponse::fail(std::nullopt, RpcError{code, message, std::nullopt}).toJson();
    } else {
        body = Json::object({{"status", Json::number(status)}, {"message", Json::string(message)}});
    }
    HttpResponse r;
    r.status = status;
    r.body = body.write();
    r.set("Content-Type", "application/json;charset=UTF-8");
    return r;
}

}  // namespace velmora
