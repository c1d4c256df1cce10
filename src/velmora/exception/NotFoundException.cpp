#include "velmora/exception/NotFoundException.h"

namespace velmora {

NotFoundException::NotFoundException(const std::string& message) : std::runtime_error(message) {}

}  // namespace velmora
