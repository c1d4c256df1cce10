#pragma once

#include <string>

#include "velmora/exception/MessageException.h"

namespace velmora {

// A requested record does not exist.
class NotFoundException : public MessageException {
public:
    explicit NotFoundException(const std::string& message);
};

}  // namespace velmora
