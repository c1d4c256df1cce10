/*
 * Rethrows an error to read its text, giving "null" alike for a null pointer, a non-standard
 * exception or an empty message.
 */
#include "velmora/network/handler/core/ErrorText.h"

#include "velmora/util/LogText.h"

namespace velmora {

std::string errorMessage(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const char* what = e.what();
        if (what != nullptr && *what != '\0') return LogText::sanitize(what);
    } catch (...) {
    }
    return "null";
}

}  // namespace velmora
