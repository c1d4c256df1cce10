#pragma once

#include <string>
#include <vector>

namespace velmora {

class AddressChecksumValidator;

// Constraint on a text holding an account address.
struct AddressChecksum {
    using Validator = AddressChecksumValidator;
    std::string message = "Address is not valid";
    std::vector<std::string> groups;
    std::vector<std::string> payload;
};

}  // namespace velmora
