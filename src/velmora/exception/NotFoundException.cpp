/*
 * Builds the not-found error and the shared texts for four record kinds. The text functions only
 * return strings, so a caller still has to construct and throw the exception with one.
 */
#include "velmora/exception/NotFoundException.h"

namespace velmora {

NotFoundException::NotFoundException(const std::string& message) : MessageException(message) {}

std::string NotFoundException::stateMessage(const std::string& address) {
    return "State with address " + address + " not found";
}

std::string NotFoundException::transactionMessage(const std::string& hash) {
    return "Transaction with hash " + hash + " not found";
}

std::string NotFoundException::blockMessage(const std::string& hash) { return "Block " + hash + " not found"; }

std::string NotFoundException::tokenMessage(const std::string& tokenId) { return "Token " + tokenId + " not found"; }

}  // namespace velmora
