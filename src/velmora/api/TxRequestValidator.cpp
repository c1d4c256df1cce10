/*
 * Checks request bodies member by member and lists what is broken. The small checks return a
 * message or nothing, and a Collector pairs each message with the member's name, so the order of
 * the check calls is the order of the report. Checks that accept an unset value are paired with
 * notNull or notBlank where the member is mandatory, which keeps an absent member from being
 * reported twice.
 */
#include "velmora/api/TxRequestValidator.h"

#include <cstdint>

#include "velmora/validation/annotation/AddressChecksum.h"
#include "velmora/validation/annotation/AddressChecksumValidator.h"
#include "velmora/validation/annotation/TransferTransaction.h"
#include "velmora/validation/annotation/TransferTxRequestValidator.h"

namespace velmora {

namespace {

// Keeps the broken checks and drops the passed ones, without stopping at the first failure.
class Collector {
public:
    void check(const char* path, const std::optional<std::string>& broken) {
        if (broken) out.push_back({path, *broken});
    }
    std::vector<ConstraintViolation> out;
};

std::optional<std::string> coin(const std::optional<Decimal>& value) {
    return TxRequestValidator::digits(value, TxRequestValidator::COIN_INTEGER_DIGITS,
                                      TxRequestValidator::COIN_FRACTION_DIGITS);
}

// The members every body starts with, in their declared order.
void checkHead(Collector& c, const SignedTxRequest& r) {
    c.check("timestamp", TxRequestValidator::notNull(r.timestamp));
    c.check("fee", TxRequestValidator::notNull(r.fee));
    // An unset fee passes this check, so it is reported once, as null, and not also as out of
    // bounds.
    c.check("fee", coin(r.fee));
    c.check("nonce", TxRequestValidator::notNull(r.nonce));
}

void checkSignature(Collector& c, const SignedTxRequest& r) {
    c.check("hash", TxRequestValidator::notBlank(r.hash));
    c.check("senderSignature", TxRequestValidator::notBlank(r.senderSignature));
    c.check("senderPublicKey", TxRequestValidator::notBlank(r.senderPublicKey));
}

}  // namespace

std::optional<std::string> TxRequestValidator::notBlank(const std::optional<std::string>& value) {
    if (value) {
        // Every byte of a character above U+007F is above 0x20 too.
        for (const char ch : *value) {
            // The cast is needed where char is signed: bytes from 0x80 up would be negative there
            // and count as blanks.
            if (static_cast<unsigned char>(ch) > 0x20) return std::nullopt;
        }
    }
    return std::string(NOT_BLANK);
}

std::optional<std::string> TxRequestValidator::digits(const std::optional<Decimal>& value, int integer, int fraction) {
    if (!value) return std::nullopt;
    const int64_t scale = value->scale();
    // 123.45 has precision 5 and scale 2, so 3 integer and 2 fraction digits. 1E+3 has precision 1
    // and scale -3, so 1 + 3 = 4 integer digits and no fraction. 0.001 has precision 1 and scale
    // 3, which gives -2 and passes the integer bound. The 64-bit type keeps the subtraction from
    // overflowing at extreme scales.
    const int64_t integerDigits = static_cast<int64_t>(value->precision()) - scale;
    const int64_t fractionDigits = scale > 0 ? scale : 0;
    if (integerDigits <= integer && fractionDigits <= fraction) return std::nullopt;
    return "numeric value out of bounds (<" + std::to_string(integer) + " digits>.<" + std::to_string(fraction) +
           " digits> expected)";
}

std::optional<std::string> TxRequestValidator::address(const std::optional<std::string>& value) {
    if (AddressChecksumValidator().isValid(value)) return std::nullopt;
    return AddressChecksum().message;
}

std::optional<std::string> TxRequestValidator::transferTransaction(const TransferTxRequest& request) {
    if (TransferTxRequestValidator().isValid(request)) return std::nullopt;
    return TransferTransaction().message;
}

std::vector<ConstraintViolation> TxRequestValidator::validate(const TransferTxRequest& r) {
    Collector c;
    checkHead(c, r);
    // Here the hash stands before senderAddress, so the four members are checked one by one;
    // checkSignature would report the hash after the address.
    c.check("hash", notBlank(r.hash));
    c.check("senderAddress", notBlank(r.senderAddress));
    c.check("senderSignature", notBlank(r.senderSignature));
    c.check("senderPublicKey", notBlank(r.senderPublicKey));
    c.check("amount", notNull(r.amount));
    c.check("amount", coin(r.amount));
    // An unset recipient passes this check and is left to the rule on the whole body, which
    // reports under an empty path.
    c.check("recipientAddress", address(r.recipientAddress));
    c.check("", transferTransaction(r));
    // A member of a local object is not moved by a plain return; without std::move the list would
    // be copied.
    return std::move(c.out);
}

std::vector<ConstraintViolation> TxRequestValidator::validate(const PromoterTxRequest& r) {
    Collector c;
    checkHead(c, r);
    c.check("senderAddress", notBlank(r.senderAddress));
    c.check("amount", notNull(r.amount));
    c.check("amount", coin(r.amount));
    c.check("validatorKey", notBlank(r.validatorKey));
    checkSignature(c, r);
    return std::move(c.out);
}

std::vector<ConstraintViolation> TxRequestValidator::validate(const ExitPromoterTxRequest& r) {
    Collector c;
    checkHead(c, r);
    c.check("senderAddress", notBlank(r.senderAddress));
    c.check("validatorKey", notBlank(r.validatorKey));
    checkSignature(c, r);
    return std::move(c.out);
}

std::vector<ConstraintViolation> TxRequestValidator::validate(const TokenTxRequest& r) {
    Collector c;
    checkHead(c, r);
    c.check("senderAddress", notBlank(r.senderAddress));
    // Just the presence of the operation is checked here, not whether the other token members suit
    // it.
    c.check("op", notNull(r.op));
    checkSignature(c, r);
    return std::move(c.out);
}

std::vector<ConstraintViolation> TxRequestValidator::validate(const ValidateAddressRequest& r) {
    Collector c;
    c.check("address", notBlank(r.getAddress()));
    // An unset address breaks just the check above; "abc" is not blank and breaks just this one.
    c.check("address", address(r.getAddress()));
    return std::move(c.out);
}

}  // namespace velmora
