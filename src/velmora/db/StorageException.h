#pragma once

#include <string>

#include "velmora/db/DatabaseException.h"

namespace velmora {

// The storage under the database refused a write or a read: no space left, an input/output error, a file
// system that became read-only. Nothing of the failed transaction was kept; the same work can succeed once the
// storage is sound again.
class StorageException : public DatabaseException {
public:
    static constexpr const char* PREFIX = "Storage failure: ";

    // `cause` is the database's own message.
    explicit StorageException(const std::string& cause);
};

}  // namespace velmora
