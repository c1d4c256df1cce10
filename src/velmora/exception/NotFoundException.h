#pragma once

#include <string>

#include "velmora/exception/MessageException.h"

namespace velmora {

// A requested record does not exist.
class NotFoundException : public MessageException {
public:
    explicit NotFoundException(const std::string& message);

    // The one text per record kind, shared by the services and both APIs (clients match on them):
    // "State with address <address> not found", "Transaction with hash <hash> not found", "Block <hash> not found"
    // and "Token <tokenId> not found".
    static std::string stateMessage(const std::string& address);
    static std::string transactionMessage(const std::string& hash);
    static std::string blockMessage(const std::string& hash);
    static std::string tokenMessage(const std::string& tokenId);
};

}  // namespace velmora
