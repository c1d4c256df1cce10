#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A genesis file that cannot be used: missing, unreadable, of the wrong shape, for another network, or not
// matching what its own inputs rebuild to. Carries one message and no cause; it stops the start.
class GenesisSpecException : public std::runtime_error {
public:
    explicit GenesisSpecException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velmora
