/*
 * Stores the optional kind beside the message; the local-state mark starts unset.
 */
#include "velmora/exception/ValidationException.h"

namespace velmora {

ValidationException::ValidationException(const std::string& message, std::optional<ExceptionType> type)
    : MessageException(message), type_(type) {}

}  // namespace velmora
