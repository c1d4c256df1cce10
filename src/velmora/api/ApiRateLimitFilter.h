#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velmora/api/server/HttpMessage.h"
#include "velmora/property/ApiRateLimitProperties.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class Clock;

// A token bucket per client in front of the JSON-RPC endpoint and the submitting REST endpoints, and the guard
// that refuses JSON-RPC bodies announced larger than allowed before anything reads them. Buckets live in memory
// only; the WebSocket endpoint draws from the same buckets.
class ApiRateLimitFilter {
public:
    static constexpr std::string_view RPC_PATH = "/rpc";
    static constexpr std::string_view SUBMIT_PREFIX = "/api/v1/transactions/";
    static constexpr std::string_view FAUCET_PATH = "/api/v1/faucet";
    static constexpr int64_t IDLE_EVICT_MS = 60000;
    static constexpr std::size_t EVICT_EVERY = 1000;

    ApiRateLimitFilter(const ApiRateLimitProperties& properties, const Clock& clock);

    // True: the request passes untouched.
    bool shouldNotFilter(const HttpRequest& request) const;
    // The refusal for a request (its head is enough), or nothing to pass it on.
    std::optional<HttpResponse> doFilterInternal(const HttpRequest& request);
    // Takes one token from the key's bucket; false when no whole token is left.
    bool tryAcquire(std::string_view key);
    bool tryAcquire(std::string_view key, int64_t nowMillis);
    std::string clientIp(const HttpRequest& request) const;
    void maybeEvict(int64_t nowMillis);
    static HttpResponse reject(int status, bool rpc, int32_t code, const std::string& message);

    std::size_t bucketCount() const { return size_.load(std::memory_order_relaxed); }

private:
    struct Bucket {
        double tokens;
        int64_t last;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    // The buckets in shards, each under its own lock: a bucket's refill and take run under its shard's lock, so
    // one client never spends a token twice, and clients of different shards never wait for each other.
    struct Shard {
        Mutex mutex;
        std::unordered_map<std::string, Bucket, KeyHash, std::equal_to<>> buckets GUARDED_BY(mutex);
    };
    static constexpr std::size_t SHARDS = 64;

    const ApiRateLimitProperties& properties_;
    const Clock& clock_;
    std::array<Shard, SHARDS> shards_;
    std::atomic<std::size_t> size_{0};
    std::atomic<int64_t> lastEviction_;
};

}  // namespace velmora
