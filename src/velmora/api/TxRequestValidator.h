#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/api/domain/ExitPromoterTxRequest.h"
#include "velmora/api/domain/PromoterTxRequest.h"
#include "velmora/api/domain/TokenTxRequest.h"
#include "velmora/api/domain/TransferTxRequest.h"
#include "velmora/model/crypto/ValidateAddressRequest.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// The declared constraints of the request bodies (the signed transactions and the address check). Each check answers
// the message of the constraint it breaks, or none; validate() runs every constraint of a body, member by member in
// declaration order and then the rules on the whole body, and collects all violations.
class TxRequestValidator {
public:
    TxRequestValidator() = delete;

    static constexpr const char* NOT_NULL = "must not be null";
    static constexpr const char* NOT_BLANK = "must not be blank";
    static constexpr int COIN_INTEGER_DIGITS = 22;
    static constexpr int COIN_FRACTION_DIGITS = 8;

    template <class T>
    static std::optional<std::string> notNull(const std::optional<T>& value) {
        return value ? std::nullopt : std::optional<std::string>(NOT_NULL);
    }
    // Set and holding at least one character above U+0020.
    static std::optional<std::string> notBlank(const std::optional<std::string>& value);
    // Unset, or at most `integer` digits before the point and `fraction` after it, counted on the value as
    // read (trailing zeros count; 1E+3 has four integer digits).
    static std::optional<std::string> digits(const std::optional<Decimal>& value, int integer, int fraction);
    // Unset, or "0x" and 40 hex digits in one case or in the exact checksum spelling.
    static std::optional<std::string> address(const std::optional<std::string>& value);
    // A transfer must name its recipient (an empty text names one).
    static std::optional<std::string> transferTransaction(const TransferTxRequest& request);

    static std::vector<ConstraintViolation> validate(const TransferTxRequest& request);
    static std::vector<ConstraintViolation> validate(const PromoterTxRequest& request);
    static std::vector<ConstraintViolation> validate(const ExitPromoterTxRequest& request);
    static std::vector<ConstraintViolation> validate(const TokenTxRequest& request);
    static std::vector<ConstraintViolation> validate(const ValidateAddressRequest& request);

    // ConstraintViolationException with every violation, when there is any.
    template <class Request>
    static void requireValid(const Request& request) {
        auto violations = validate(request);
        if (!violations.empty()) throw ConstraintViolationException(std::move(violations));
    }
};

}  // namespace velmora
