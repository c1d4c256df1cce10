#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A message that cannot be sent: its kind has no type code, a required field is unset, or its frame
// would exceed the frame limit. Nothing of it has been sent; the connection stays usable.
class EncodingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora
