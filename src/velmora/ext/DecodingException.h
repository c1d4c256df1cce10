#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Bytes that do not form a valid encoding (a length or count outside its bounds).
class DecodingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora
