/*
 * Lists a reward's checks with plain checkSignature, since rewards do not pass through intake.
 */
#include "velmora/validation/transaction/RewardTransactionValidator.h"

namespace velmora {

TransactionValidationPipeline RewardTransactionValidator::check() const {
    return TransactionValidationPipeline({checkHash(), checkScale(), checkSignature()});
}

}  // namespace velmora
