#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A request the node refuses because of its own state.
class CoreException : public std::runtime_error {
public:
    explicit CoreException(const std::string& message);
};

}  // namespace velmora
