/*
 * Builds pending transactions from request bodies in three steps that must keep their order. A
 * Needs object first gathers the absent members and throws for all of them together, then the coin
 * amounts are tried against the 64-bit range, and at last MessageUtil makes the transaction. The
 * later steps dereference optionals and rely on the first one for that.
 */
#include "velmora/api/TxRequestConverter.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/TxRequestValidator.h"
#include "velmora/exception/AmountOutOfRangeException.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

namespace {

// Collects absent members through chained need() calls; nothing is thrown until require() closes
// the chain, so one exception reports them together.
class Needs {
public:
    template <class T>
    Needs& need(const char* path, const std::optional<T>& value) {
        if (!value) missing_.push_back({path, TxRequestValidator::NOT_NULL});
        return *this;
    }
    void require() {
        // Moves the list out, so require() is the last call on the object.
        if (!missing_.empty()) throw ConstraintViolationException(std::move(missing_));
    }

private:
    std::vector<ConstraintViolation> missing_;
};

// Returns the Needs it was given, so the caller's chain goes on in the same list, after the three
// shared members.
Needs& head(Needs& n, const SignedTxRequest& r) {
    return n.need("timestamp", r.timestamp).need("fee", r.fee).need("nonce", r.nonce);
}

// The preimage carries coin amounts as signed 64-bit counts of 10^-8.
void requireUnitsFit(std::initializer_list<const Decimal*> amounts) {
    for (const Decimal* amount : amounts) {
        try {
            // The result is dropped; just the exception matters. The largest amount that fits is
            // 92233720368.54775807, which is 2^63 - 1 units, far below what the validator's 22
            // integer digits allow.
            ByteUtils::toScaledLong(*amount);
        } catch (const ArithmeticException&) {
            throw AmountOutOfRangeException();
        }
    }
}

}  // namespace

std::shared_ptr<UnconfirmedTransferTx> TxRequestConverter::convert(const TransferTxRequest& r) {
    Needs n;
    head(n, r)
        .need("hash", r.hash)
        .need("senderAddress", r.senderAddress)
        .need("senderSignature", r.senderSignature)
        .need("senderPublicKey", r.senderPublicKey)
        .need("amount", r.amount)
        .require();
    // Reading through the optionals is valid because require() has thrown if the fee or the amount
    // was absent.
    requireUnitsFit({&*r.fee, &*r.amount});
    return MessageUtil::ofRequest(r);
}

std::shared_ptr<UnconfirmedPromoterTx> TxRequestConverter::convert(const PromoterTxRequest& r) {
    Needs n;
    head(n, r)
        .need("senderAddress", r.senderAddress)
        .need("amount", r.amount)
        .need("validatorKey", r.validatorKey)
        .need("hash", r.hash)
        .need("senderSignature", r.senderSignature)
        .need("senderPublicKey", r.senderPublicKey)
        .require();
    requireUnitsFit({&*r.fee, &*r.amount});
    return MessageUtil::ofUnRequest(r);
}

std::shared_ptr<UnconfirmedExitPromoterTx> TxRequestConverter::convert(const ExitPromoterTxRequest& r) {
    Needs n;
    head(n, r)
        .need("senderAddress", r.senderAddress)
        .need("validatorKey", r.validatorKey)
        .need("hash", r.hash)
        .need("senderSignature", r.senderSignature)
        .need("senderPublicKey", r.senderPublicKey)
        .require();
    // The fee is the one coin amount this body is required to carry.
    requireUnitsFit({&*r.fee});
    return MessageUtil::ofUnRequest(r);
}

std::shared_ptr<UnconfirmedTokenTx> TxRequestConverter::convert(const TokenTxRequest& r) {
    Needs n;
    head(n, r)
        .need("senderAddress", r.senderAddress)
        .need("op", r.op)
        .need("hash", r.hash)
        .need("senderSignature", r.senderSignature)
        .need("senderPublicKey", r.senderPublicKey)
        .require();
    // Cap, amount and recipient may be absent from a token request, so they are not among the
    // needs, and the range check covers the fee.
    requireUnitsFit({&*r.fee});
    return MessageUtil::ofUnRequest(r);
}

}  // namespace velmora
