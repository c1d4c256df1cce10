#include "velmora/exception/NotFoundException.h"

namespace velmora {

NotFoundException::NotFoundException(const std::string& message) : MessageException(message) {}

}  // namespace velmora
