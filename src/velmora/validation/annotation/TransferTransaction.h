#pragma once

#include <string>
#include <vector>

namespace velmora {

class TransferTxRequestValidator;

// Constraint on a transfer request body as a whole.
struct TransferTransaction {
    using Validator = TransferTxRequestValidator;
    std::string message = "Invalid transfer transaction";
    std::vector<std::string> groups;
    std::vector<std::string> payload;
};

}  // namespace velmora
