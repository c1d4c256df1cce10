#pragma once

#include <string_view>

namespace velmora {

// Kinds of broken rules; a kind leaves the node only by its name.
enum class ExceptionType {
    INCORRECT_HASH,
    INCORRECT_ADDRESS,
    INCORRECT_PROMOTER_KEY,
    ALREADY_PROMOTER,
    ALREADY_VOTED_FOR_PROMOTER,
    ALREADY_SENT_VOTE,
    INSUFFICIENT_BALANCE,
    INSUFFICIENT_ACTUAL_BALANCE,
    INCORRECT_SIGNATURE,
    INVALID_NONCE,
    INCORRECT_VOTES_COUNT,
    INVALID_CONTRACT,
    CONTRACT_METHOD_NOT_EXISTS,
};

std::string_view toString(ExceptionType type);

}  // namespace velmora
