/*
 * Builds the check lists for a promoter's exit request; the rules defined here refuse a
 * transaction by throwing. Blocks use check(), while intake adds rules that depend on current
 * state, either joined in checkNew or split into checkNewAhead and checkNewAtState. The two halves
 * together must equal checkNew, so a new rule belongs in check() or checkNewAtState, not in
 * checkNew alone.
 */
#include "velmora/validation/transaction/ExitPromoterTransactionValidator.h"

#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/Constants.h"
#include "velmora/validation/ValidationPorts.h"

namespace velmora {

TransactionValidationPipeline ExitPromoterTransactionValidator::check() const {
    return TransactionValidationPipeline(
        {checkHash(), checkScale(), checkSignatureUnlessAdmitted(), checkSenderAddress(), checkFeeExitPromoterTx()});
}

TransactionValidationPipeline ExitPromoterTransactionValidator::checkNew(const Decimal& unconfirmedBalance,
                                                                         int64_t expectedNonce) const {
    return joined(check(), checkNewAtState(unconfirmedBalance, expectedNonce));
}

TransactionValidationPipeline ExitPromoterTransactionValidator::checkNewAhead() const { return check(); }

TransactionValidationPipeline ExitPromoterTransactionValidator::checkNewAtState(const Decimal& unconfirmedBalance,
                                                                                int64_t expectedNonce) const {
    return TransactionValidationPipeline({onLocalState(checkTimestampAtIntake()),
                                          onLocalState(checkNonce(expectedNonce)),
                                          onLocalState(checkActualBalance(unconfirmedBalance)),
                                          onLocalState(checkExitPromoter()), onLocalState(checkSendRequest())});
}

CheckFunction ExitPromoterTransactionValidator::checkFeeExitPromoterTx() {
    return [](const Transaction& tx) {
        const auto& exit = dynamic_cast<const ExitPromoterTx&>(tx);
        // A lower bound only: a fee equal to the minimum passes, and so does a larger one.
        if (exit.getFee().doubleValue() < Constants::getMINIMUM_FEE().doubleValue()) {
            throw ValidationException("Fee should not be less than " + Constants::getMINIMUM_FEE().toPlainString());
        }
    };
}

// The returned function captures this, so it must not outlive the validator. A transaction of
// another type makes the reference cast throw std::bad_cast.
CheckFunction ExitPromoterTransactionValidator::checkExitPromoter() const {
    return [this](const Transaction& tx) {
        const auto& exit = dynamic_cast<const ExitPromoterTx&>(tx);
        const auto& key = exit.getPromoterKey();
        if (!ledger().isPromoter(key)) {
            throw ValidationException("Node " + key + " is not a registered promoter");
        }
        // The cast gives null both when no state is found and when the state under the key is not
        // a PromoterState. Either case must stop here, before the dereferences below.
        auto stored = std::dynamic_pointer_cast<const PromoterState>(ledger().stateByAddress(key));
        if (!stored) throw NotFoundException(NotFoundException::stateMessage(key));
        // The promoter key in the request is only the sender's claim; this comparison ties it to
        // the wallet stored with the promoter.
        if (stored->getWalletAddress() != exit.getSenderAddress()) {
            throw ValidationException("Sender is not the owner wallet of promoter " + key);
        }
        // Being registered does not rule out an earlier exit, so the flag needs its own test.
        if (stored->getExited()) throw ValidationException("Promoter " + key + " has already exited");
    };
}

CheckFunction ExitPromoterTransactionValidator::checkSendRequest() const {
    return [this](const Transaction& tx) {
        const auto& key = dynamic_cast<const ExitPromoterTx&>(tx).getPromoterKey();
        bool pending = false;
        {
            // The chain lock covers just the pool lookup. The answer is copied out, so the message
            // is built and thrown after the lock is released.
            ReadGuard guard(chainLock());
            pending = ledger().isExitPending(key);
        }
        if (pending) throw ValidationException("Exit request for " + key + " is already pending");
    };
}

}  // namespace velmora
