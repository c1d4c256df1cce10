/*
 * Turns a token operation code into its label; an unlisted code raises no error but yields UNKNOWN
 * with its decimal number in brackets.
 */
#include "velmora/util/TokenOp.h"

namespace velmora {

std::string TokenOp::name(int8_t op) {
    switch (op) {
        case CREATE:
            return "CREATE";
        case MINT:
            return "MINT";
        case BURN:
            return "BURN";
        case SETCAP:
            return "SETCAP";
        case TRANSFER:
            return "TRANSFER";
        default:
            return "UNKNOWN(" + std::to_string(static_cast<int>(op)) + ")";
    }
}

}  // namespace velmora
