#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "velmora/exception/ExceptionType.h"

namespace velmora {

// A broken rule, with its kind when the raiser names one.
class ValidationException : public std::runtime_error {
public:
    explicit ValidationException(const std::string& message, std::optional<ExceptionType> type = std::nullopt);

    std::optional<ExceptionType> getType() const noexcept { return type_; }

private:
    std::optional<ExceptionType> type_;
};

}  // namespace velmora
