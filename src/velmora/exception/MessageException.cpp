/*
 * Picks the fullest text an exception offers by testing its dynamic type.
 */
#include "velmora/exception/MessageException.h"

namespace velmora {

std::string MessageException::messageOf(const std::exception& e) {
    // The pointer form of dynamic_cast yields null for other exceptions instead of throwing.
    if (const auto* whole = dynamic_cast<const MessageException*>(&e)) return whole->message();
    return e.what();
}

}  // namespace velmora
