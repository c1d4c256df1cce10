#pragma once

namespace velmora {

class FaucetProperties;
class FaucetService;
class RestRouter;

// "/api/v1/faucet": whether this node hands out test coins and on what terms, and one drip per request. The
// cooldown refusal is answered here (429 with Retry-After), every other refusal by the error mapping.
class FaucetEndpoints {
public:
    FaucetEndpoints() = delete;

    static constexpr const char* ADDRESS_REQUIRED = "address is required";
    static constexpr const char* COOLDOWN_TYPE = "FAUCET_COOLDOWN";

    // The client address behind a proxy is trusted only with trustProxy, as for the rate limiter.
    static void addTo(RestRouter& router, FaucetService& faucet, const FaucetProperties& properties, bool trustProxy);
};

}  // namespace velmora
