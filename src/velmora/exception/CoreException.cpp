#include "velmora/exception/CoreException.h"

namespace velmora {

CoreException::CoreException(const std::string& message) : std::runtime_error(message) {}

}  // namespace velmora
