/*
 * Accepts an absent address; for any other, the pattern is tested first and the checksum only on a
 * text that matches.
 */
#include "velmora/validation/annotation/AddressChecksumValidator.h"

#include "velmora/util/AddressUtils.h"
#include "velmora/validation/transaction/AddressPattern.h"

namespace velmora {

bool AddressChecksumValidator::isValid(const std::optional<std::string>& value, ConstraintValidatorContext*) const {
    if (!value) return true;
    return AddressPattern::matches(*value) && AddressUtils::isChecksumValid(*value);
}

}  // namespace velmora
