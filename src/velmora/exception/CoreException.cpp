/*
 * Forwards the text to MessageException, which keeps it whole.
 */
#include "velmora/exception/CoreException.h"

namespace velmora {

CoreException::CoreException(const std::string& message) : MessageException(message) {}

}  // namespace velmora
