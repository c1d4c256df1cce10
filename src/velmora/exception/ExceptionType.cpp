/*
 * Turns an ExceptionType into the spelling of its enumerator through one switch.
 */
#include "velmora/exception/ExceptionType.h"

namespace velmora {

// The views point at string literals, so they stay valid for the whole run. Without a default
// case, compilers that check enum switches can report a kind that was added but not named here.
std::string_view toString(ExceptionType type) {
    switch (type) {
        case ExceptionType::INCORRECT_HASH:
            return "INCORRECT_HASH";
        case ExceptionType::INCORRECT_ADDRESS:
            return "INCORRECT_ADDRESS";
        case ExceptionType::INCORRECT_PROMOTER_KEY:
            return "INCORRECT_PROMOTER_KEY";
        case ExceptionType::ALREADY_PROMOTER:
            return "ALREADY_PROMOTER";
        case ExceptionType::ALREADY_VOTED_FOR_PROMOTER:
            return "ALREADY_VOTED_FOR_PROMOTER";
        case ExceptionType::ALREADY_SENT_VOTE:
            return "ALREADY_SENT_VOTE";
        case ExceptionType::INSUFFICIENT_BALANCE:
            return "INSUFFICIENT_BALANCE";
        case ExceptionType::INSUFFICIENT_ACTUAL_BALANCE:
            return "INSUFFICIENT_ACTUAL_BALANCE";
        case ExceptionType::INCORRECT_SIGNATURE:
            return "INCORRECT_SIGNATURE";
        case ExceptionType::INVALID_NONCE:
            return "INVALID_NONCE";
        case ExceptionType::INCORRECT_VOTES_COUNT:
            return "INCORRECT_VOTES_COUNT";
        case ExceptionType::INVALID_CONTRACT:
            return "INVALID_CONTRACT";
        case ExceptionType::CONTRACT_METHOD_NOT_EXISTS:
            return "CONTRACT_METHOD_NOT_EXISTS";
    }
    // Reached only by a value outside the enumerators: they run from 0 to 12, so a cast from 13
    // would end here.
    return "UNKNOWN";
}

}  // namespace velmora
