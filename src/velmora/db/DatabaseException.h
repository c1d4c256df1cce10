#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A failure of the database layer itself: no connection available in time, a broken connection, a
// transaction used in a way it cannot support, a migration or schema check that stops the start.
class DatabaseException : public std::runtime_error {
public:
    explicit DatabaseException(const std::string& message);
};

}  // namespace velmora
