#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// An operation that needs a synchronised node was called while it is not.
class SynchronizationException : public std::runtime_error {
public:
    explicit SynchronizationException(const std::string& message);
};

}  // namespace velmora
