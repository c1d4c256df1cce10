/*
 * Puts the rejected name into the message and leaves the ExceptionType empty.
 */
#include "velmora/exception/UnknownSortPropertyException.h"

namespace velmora {

UnknownSortPropertyException::UnknownSortPropertyException(const std::string& name)
    : ValidationException("Unknown sort property: " + name) {}

}  // namespace velmora
