#pragma once

#include <exception>
#include <string>

namespace velmora {

// The message of an error as the network handlers log it: escaped and bounded, since it can carry bytes a
// peer sent, and "null" when there is none.
std::string errorMessage(const std::exception_ptr& error);

}  // namespace velmora
