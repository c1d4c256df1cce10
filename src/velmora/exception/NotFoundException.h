#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A requested record does not exist.
class NotFoundException : public std::runtime_error {
public:
    explicit NotFoundException(const std::string& message);
};

}  // namespace velmora
