#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// The resolved genesis differs from the configured pin or from the genesis already stored; it stops the start.
class GenesisMismatchException : public std::runtime_error {
public:
    explicit GenesisMismatchException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velmora
