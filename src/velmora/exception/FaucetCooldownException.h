#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora {

// A drip refused because the address or the client was paid less than one cooldown ago; the API answers it
// with 429 and a Retry-After of retryAfterSeconds.
class FaucetCooldownException : public std::runtime_error {
public:
    FaucetCooldownException(const std::string& message, int64_t retryAfterSeconds);

    int64_t getRetryAfterSeconds() const noexcept { return retryAfterSeconds_; }

private:
    int64_t retryAfterSeconds_;
};

}  // namespace velmora
