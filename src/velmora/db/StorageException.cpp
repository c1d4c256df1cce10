/*
 * Puts the fixed prefix in front of the database's message.
 */
#include "velmora/db/StorageException.h"

namespace velmora {

StorageException::StorageException(const std::string& cause) : DatabaseException(PREFIX + cause) {}

}  // namespace velmora
