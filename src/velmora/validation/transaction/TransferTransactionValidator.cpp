/*
 * Builds the check lists for coin transfers from the shared checks of the base class and the
 * transfer's own rules on fee, recipient, data and amount. check() judges the transaction's own
 * fields, checkNewAhead() adds the strict address format, and checkNewAtState() holds the checks
 * of time, nonce and balance. checkNew() runs the last two in a row, so a transfer that is wrong
 * in itself is refused before local state is looked at.
 */
#include "velmora/validation/transaction/TransferTransactionValidator.h"

#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/Constants.h"
#include "velmora/validation/transaction/AddressPattern.h"
#include "velmora/validation/transaction/TextRules.h"

namespace velmora {

namespace {

// The limit is in bytes, so 256 ASCII characters fit but only 128 characters of two bytes each.
constexpr std::size_t kMaxDataBytes = 256;

}  // namespace

TransactionValidationPipeline TransferTransactionValidator::check() const {
    return TransactionValidationPipeline({checkHash(), checkScale(), checkSignatureUnlessAdmitted(),
                                          checkSenderAddress(), checkFee(), checkRecipient(), checkTransfer()});
}

TransactionValidationPipeline TransferTransactionValidator::checkNew(const Decimal& unconfirmedBalance,
                                                                     int64_t expectedNonce) const {
    return joined(checkNewAhead(), checkNewAtState(unconfirmedBalance, expectedNonce));
}

TransactionValidationPipeline TransferTransactionValidator::checkNewAhead() const {
    // Copies the list out of the temporary pipeline; a reference to it would dangle after this
    // statement. The format check is added here and not in check(), so check() alone still accepts
    // a recipient that is merely not blank.
    auto handlers = check().getHandlers();
    handlers.push_back(checkRecipientFormat());
    return TransactionValidationPipeline(std::move(handlers));
}

TransactionValidationPipeline TransferTransactionValidator::checkNewAtState(const Decimal& unconfirmedBalance,
                                                                            int64_t expectedNonce) const {
    return TransactionValidationPipeline({onLocalState(checkTimestampAtIntake()),
                                          onLocalState(checkNonce(expectedNonce)),
                                          onLocalState(checkActualBalance(unconfirmedBalance))});
}

CheckFunction TransferTransactionValidator::checkFee() {
    return [](const Transaction& tx) {
        const auto& transfer = dynamic_cast<const TransferTx&>(tx);
        // Both sides are compared as doubles, and a fee equal to the minimum passes.
        if (transfer.getFee().doubleValue() < Constants::getMINIMUM_FEE().doubleValue()) {
            throw ValidationException("Fee should not be less than " + Constants::getMINIMUM_FEE().toPlainString());
        }
    };
}

CheckFunction TransferTransactionValidator::checkRecipient() {
    return [](const Transaction& tx) {
        const auto& recipient = dynamic_cast<const TransferTx&>(tx).getRecipientAddress();
        // isBlank() does not count no-break spaces as blank, so a recipient made only of those
        // passes this check.
        if (!recipient || TextRules::isBlank(*recipient)) {
            throw ValidationException("A transfer requires a recipient address");
        }
    };
}

CheckFunction TransferTransactionValidator::checkRecipientFormat() {
    return [](const Transaction& tx) {
        const auto& recipient = dynamic_cast<const TransferTx&>(tx).getRecipientAddress();
        // The tests run from left to right: the checksum is computed only for a text that is
        // present and already matches the address pattern.
        if (!recipient || !AddressPattern::matches(*recipient) || !AddressUtils::isChecksumValid(*recipient)) {
            throw ValidationException("Recipient address is not valid");
        }
    };
}

CheckFunction TransferTransactionValidator::checkTransfer() const {
    return [this](const Transaction& tx) {
        const auto& transfer = dynamic_cast<const TransferTx&>(tx);
        // Comes before the zero-amount branch, so the size limit holds for transfers that only
        // carry data too.
        checkData(transfer);
        // A zero amount is accepted only with data present, and returns here because the minimum
        // amount applies only to transfers that move value.
        if (transfer.getAmount().isZero()) {
            if (!transfer.getData()) throw ValidationException("A transfer must move value or carry data");
            return;
        }
        checkAmount(transfer);
    };
}

void TransferTransactionValidator::checkData(const TransferTx& tx) {
    // Texts are UTF-8 throughout, so the byte count is the text's size.
    if (tx.getData() && tx.getData()->size() > kMaxDataBytes) {
        throw ValidationException("Data exceeded limit, It should not be more than 256 byte");
    }
}

// Reached only for amounts other than zero, since checkTransfer() has settled zero before; the
// comparison is made on doubles.
void TransferTransactionValidator::checkAmount(const TransferTx& tx) const {
    if (tx.getAmount().doubleValue() < Constants::getMINIMUM_AMOUNT().doubleValue()) {
        throw ValidationException("Amount should not be equal to or less than " +
                                  Constants::getMINIMUM_AMOUNT().toPlainString());
    }
}

}  // namespace velmora
