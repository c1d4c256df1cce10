#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// One broken constraint of a request: the member's name (empty for a rule on the whole record) and the
// constraint's message.
struct ConstraintViolation {
    std::string propertyPath;
    std::string message;

    // "{path}: {message}"; ": {message}" for a rule on the whole record.
    std::string text() const { return propertyPath + ": " + message; }
    bool operator==(const ConstraintViolation&) const = default;
};

// A request refused for its broken constraints, all of them, in the order they were checked.
class ConstraintViolationException : public std::runtime_error {
public:
    static constexpr const char* MESSAGE = "Invalid transaction";

    explicit ConstraintViolationException(std::vector<ConstraintViolation> violations);

    const std::vector<ConstraintViolation>& violations() const noexcept { return violations_; }
    // The texts of the violations in ascending byte order (the form JSON-RPC reports them in).
    std::vector<std::string> sortedTexts() const;

private:
    std::vector<ConstraintViolation> violations_;
};

}  // namespace velmora
