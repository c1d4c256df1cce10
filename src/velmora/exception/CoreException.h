#pragma once

#include <string>

#include "velmora/exception/MessageException.h"

namespace velmora {

// A request the node refuses because of its own state.
class CoreException : public MessageException {
public:
    explicit CoreException(const std::string& message);
};

}  // namespace velmora
