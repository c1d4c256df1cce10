/*
 * Reads nothing of the request but whether recipientAddress holds a value.
 */
#include "velmora/validation/annotation/TransferTxRequestValidator.h"

namespace velmora {

bool TransferTxRequestValidator::isValid(const TransferTxRequest& value, ConstraintValidatorContext*) const {
    return value.recipientAddress.has_value();
}

}  // namespace velmora
