/*
 * Carries the broken constraints of a request inside an exception whose what() is the same fixed
 * text for all of them.
 */
#include "velmora/api/ConstraintViolation.h"

#include <algorithm>

namespace velmora {

ConstraintViolationException::ConstraintViolationException(std::vector<ConstraintViolation> violations)
    : std::runtime_error(MESSAGE), violations_(std::move(violations)) {}

std::vector<std::string> ConstraintViolationException::sortedTexts() const {
    std::vector<std::string> texts;
    texts.reserve(violations_.size());
    for (const auto& v : violations_) texts.push_back(v.text());
    // Sorts the copied texts; violations() keeps the order of the checks.
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace velmora
