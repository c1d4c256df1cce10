#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A read that asks for more bytes than the buffer still holds.
class BufferUnderflowException : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

}  // namespace velmora
