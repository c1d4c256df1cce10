#pragma once

#include <string_view>

#include "velmora/repo/AppPageRequest.h"
#include "velmora/validation/annotation/ConstraintValidatorContext.h"

namespace velmora {

// Every sort name non-blank and of the form "^[A-Za-z][A-Za-z0-9_]{0,63}(\.[A-Za-z][A-Za-z0-9_]{0,63})*$";
// no sort names at all is valid.
class SortValidator {
public:
    bool isValid(const AppPageRequest& appPageRequest, ConstraintValidatorContext* context = nullptr) const;
    static bool isSortName(std::string_view name);
};

}  // namespace velmora
