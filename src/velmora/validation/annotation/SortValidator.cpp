/*
 * Checks each sort name of a page request in one pass over its characters, and the first bad name
 * refuses the whole request.
 */
#include "velmora/validation/annotation/SortValidator.h"

#include "velmora/validation/transaction/TextRules.h"

namespace velmora {

namespace {

constexpr std::size_t kMaxSegment = 64;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool SortValidator::isSortName(std::string_view name) {
    // Length of the current dot-separated segment; zero means its first character is still due and
    // must be a letter.
    std::size_t segment = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.') {
            // Refuses a leading or doubled dot, as in ".a" or "a..b".
            if (segment == 0) return false;
            segment = 0;
            continue;
        }
        if (segment == 0 ? !isLetter(c) : !(isLetter(c) || isDigit(c) || c == '_')) return false;
        if (++segment > kMaxSegment) return false;
    }
    // Refuses an empty name and a trailing dot.
    return segment > 0;
}

bool SortValidator::isValid(const AppPageRequest& appPageRequest, ConstraintValidatorContext*) const {
    for (const auto& name : appPageRequest.getSortBy()) {
        if (TextRules::isBlank(name) || !isSortName(name)) return false;
    }
    return true;
}

}  // namespace velmora
