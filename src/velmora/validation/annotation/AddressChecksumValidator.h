#pragma once

#include <optional>
#include <string>

#include "velmora/validation/annotation/ConstraintValidatorContext.h"

namespace velmora {

// An absent value is valid; otherwise "0x" and 40 hex digits, all lower, all upper or exactly the checksum form.
class AddressChecksumValidator {
public:
    bool isValid(const std::optional<std::string>& value, ConstraintValidatorContext* context = nullptr) const;
};

}  // namespace velmora
