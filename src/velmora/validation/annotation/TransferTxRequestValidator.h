#pragma once

#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/validation/annotation/ConstraintValidatorContext.h"

namespace velmora {

// Valid when the recipient address is present (an empty text counts as present); its form is judged by
// the transfer's intake rules.
class TransferTxRequestValidator {
public:
    bool isValid(const TransferTxRequest& value, ConstraintValidatorContext* context = nullptr) const;
};

}  // namespace velmora
