/*
 * Derives from std::runtime_error directly, so MessageException::messageOf reads it through
 * what().
 */
#include "velmora/exception/SynchronizationException.h"

namespace velmora {

SynchronizationException::SynchronizationException(const std::string& message) : std::runtime_error(message) {}

}  // namespace velmora
