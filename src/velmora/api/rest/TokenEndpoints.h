#pragma once

namespace velmora {

class RestRouter;
class TokenBalanceStateService;
class TokenStateService;

// The resource "/api/v1/tokens": the native tokens with their supply and their holders' balances, from the
// committed token states. Every page is newest row first whatever sort it names.
class TokenEndpoints {
public:
    TokenEndpoints() = delete;

    static void addTo(RestRouter& router, const TokenStateService& tokens, const TokenBalanceStateService& balances);
};

}  // namespace velmora
