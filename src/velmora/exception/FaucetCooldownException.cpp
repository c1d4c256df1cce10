/*
 * Keeps the wait in seconds beside the runtime_error text, exactly as given.
 */
#include "velmora/exception/FaucetCooldownException.h"

namespace velmora {

FaucetCooldownException::FaucetCooldownException(const std::string& message, int64_t retryAfterSeconds)
    : std::runtime_error(message), retryAfterSeconds_(retryAfterSeconds) {}

}  // namespace velmora
