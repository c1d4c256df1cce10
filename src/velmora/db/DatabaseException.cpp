/*
 * Hands the message to std::runtime_error, whose what() then returns it.
 */
#include "velmora/db/DatabaseException.h"

namespace velmora {

DatabaseException::DatabaseException(const std::string& message) : std::runtime_error(message) {}

}  // namespace velmora
