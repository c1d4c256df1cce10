#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/exception/MessageException.h"
#include "velmora/util/Json.h"

namespace velmora {

// A refusal the REST layer answers itself ({status, message, type: null}): an unknown path, another method,
// a body that is not JSON, a mistyped query value.
class RestStatusException : public MessageException {
public:
    RestStatusException(int status, const std::string& message) : MessageException(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The error mapping of the REST API: one place that turns every failure of a handler into a status and a
// body. Mapped failures are not logged; an unmapped one is logged once at ERROR and answered 500 without
// any of its text.
class RestErrors {
public:
    RestErrors() = delete;

    static constexpr const char* MALFORMED_JSON = "Malformed JSON request";
    static constexpr const char* INTERNAL_ERROR = "Internal server error";
    static constexpr const char* SYNCHRONIZING = "Blockchain is synchronizing";
    static constexpr const char* UNKNOWN_SORT_PROPERTY = "Unknown sort property";
    static constexpr const char* AMOUNT_OUT_OF_RANGE = "Amount out of range";

    struct Answer {
        int status;
        Json body;
    };

    // The error body {status, message, type}; absent message or type as null.
    static Json exceptionResponse(int status, std::optional<std::string> message,
                                  std::optional<std::string> type = std::nullopt);
    // One item of a validation-failure list: {message}.
    static Json validationErrorResponse(std::string_view message);

    // The answer to the failure being handled; `path` only names the request in the log line of an
    // unmapped failure.
    static Answer map(const std::exception_ptr& failure, std::string_view path);
};

}  // namespace velmora
