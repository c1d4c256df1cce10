#pragma once

#include <optional>
#include <string>

#include "velmora/exception/ExceptionType.h"
#include "velmora/exception/MessageException.h"

namespace velmora {

// A broken rule, with its kind when the raiser names one.
class ValidationException : public MessageException {
public:
    explicit ValidationException(const std::string& message, std::optional<ExceptionType> type = std::nullopt);

    std::optional<ExceptionType> getType() const noexcept { return type_; }
    // The rule was judged against this node's own ledger, pool or clock (a nonce, a balance, a registration,
    // a time window), which an honest peer may see otherwise; it says nothing of the sender's honesty.
    bool dependsOnLocalState() const noexcept { return localState_; }
    void markLocalState() noexcept { localState_ = true; }

private:
    std::optional<ExceptionType> type_;
    bool localState_ = false;
};

}  // namespace velmora
