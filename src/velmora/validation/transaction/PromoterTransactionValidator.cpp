/*
 * Builds the check lists for a promoter registration, whose fee and deposit must match the
 * consensus settings. The rules in check() compare the transaction with itself and with those
 * settings; checkNewAtState adds the rules about time, nonce, balance and the promoter key.
 * checkNew joins both parts, and checkNewAhead with checkNewAtState gives the same rules in two
 * steps, so the two routes must stay equal.
 */
#include "velmora/validation/transaction/PromoterTransactionValidator.h"

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/property/ConsensusProperties.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/validation/ValidationPorts.h"

namespace velmora {

TransactionValidationPipeline PromoterTransactionValidator::check() const {
    return TransactionValidationPipeline({checkHash(), checkScale(), checkSignatureUnlessAdmitted(),
                                          checkSenderAddress(), checkFeePromoterTx(), checkAmountPromoterTx()});
}

TransactionValidationPipeline PromoterTransactionValidator::checkNew(const Decimal& unconfirmedBalance,
                                                                     int64_t expectedNonce) const {
    return joined(check(), checkNewAtState(unconfirmedBalance, expectedNonce));
}

TransactionValidationPipeline PromoterTransactionValidator::checkNewAhead() const { return check(); }

TransactionValidationPipeline PromoterTransactionValidator::checkNewAtState(const Decimal& unconfirmedBalance,
                                                                            int64_t expectedNonce) const {
    // checkPromoterKeyFormat is the one entry not wrapped in onLocalState, as it reads nothing but
    // the transaction. It stands before the two lookups that use the same key, and it is an intake
    // rule: check() does not include it.
    return TransactionValidationPipeline(
        {onLocalState(checkTimestampAtIntake()), onLocalState(checkNonce(expectedNonce)),
         onLocalState(checkActualBalance(unconfirmedBalance)), checkPromoterKeyFormat(), onLocalState(checkPromoter()),
         onLocalState(checkSendRequest())});
}

CheckFunction PromoterTransactionValidator::checkFeePromoterTx() const {
    return [this](const Transaction& tx) {
        const auto& registration = dynamic_cast<const PromoterTx&>(tx);
        // An exact match, not a minimum: with a configured fee of 5, both 4 and 6 are refused.
        // Comparing the numeric values makes 5 and 5.00 equal.
        if (registration.getFee().doubleValue() != consensus_.getFeePromoterTx().doubleValue()) {
            throw ValidationException("Fee should be " + consensus_.getFeePromoterTx().toPlainString());
        }
    };
}

CheckFunction PromoterTransactionValidator::checkAmountPromoterTx() const {
    return [this](const Transaction& tx) {
        const auto& registration = dynamic_cast<const PromoterTx&>(tx);
        // The deposit must match exactly too. The setting is read when the check runs, not when
        // the list is built, so consensus_ has to outlive the returned function.
        if (registration.getAmount().doubleValue() != consensus_.getAmountPromoterTx().doubleValue()) {
            throw ValidationException("Amount should be " + consensus_.getAmountPromoterTx().toPlainString());
        }
    };
}

bool PromoterTransactionValidator::isCompressedKey(const std::string& key) {
    // The length is tested first, so that key[0] and key[1] exist. The 66 characters are a
    // two-character prefix and 64 hex digits, 33 bytes in all; a key starting with 04 fails at
    // key[1].
    if (key.size() != 66 || key[0] != '0' || (key[1] != '2' && key[1] != '3')) return false;
    // Hex digits of either case pass, and the key is not converted to one case here.
    for (std::size_t i = 2; i < key.size(); ++i) {
        if (!ByteUtils::isHexDigit(key[i])) return false;
    }
    return true;
}

CheckFunction PromoterTransactionValidator::checkPromoterKeyFormat() {
    return [](const Transaction& tx) {
        if (!isCompressedKey(dynamic_cast<const PromoterTx&>(tx).getPromoterKey())) {
            throw ValidationException(
                "Node key must be a compressed public key: 66 hex characters starting with 02 or 03");
        }
    };
}

CheckFunction PromoterTransactionValidator::checkPromoter() const {
    return [this](const Transaction& tx) {
        const auto& key = dynamic_cast<const PromoterTx&>(tx).getPromoterKey();
        // The exception carries ALREADY_PROMOTER, as the one in checkSendRequest does, so a caller
        // can tell a taken key from other refusals without reading the message.
        if (ledger().isPromoter(key)) {
            throw ValidationException("Node " + key + " already registered as Operator",
                                      ExceptionType::ALREADY_PROMOTER);
        }
    };
}

CheckFunction PromoterTransactionValidator::checkSendRequest() const {
    return [this](const Transaction& tx) {
        const auto& key = dynamic_cast<const PromoterTx&>(tx).getPromoterKey();
        bool pending = false;
        {
            // A pending registration is not yet promoter state, so checkPromoter cannot see it and
            // the pool is asked separately. The lock is held for this lookup alone and released
            // before any throw.
            ReadGuard guard(chainLock());
            pending = ledger().isRegistrationPending(key);
        }
        if (pending) {
            throw ValidationException("Node " + key + " already send request to become Promoter",
                                      ExceptionType::ALREADY_PROMOTER);
        }
    };
}

}  // namespace velmora
