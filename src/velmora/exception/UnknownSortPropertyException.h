#pragma once

#include <string>

#include "velmora/exception/ValidationException.h"

namespace velmora {

// A sort name that is not a field of the listed record. A broken rule like any other, but the REST API
// answers it with a fixed text whatever the name was.
class UnknownSortPropertyException : public ValidationException {
public:
    explicit UnknownSortPropertyException(const std::string& name);
};

}  // namespace velmora
