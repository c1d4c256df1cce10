#pragma once

#include <optional>
#include <string>

#include "velmora/util/Decimal.h"
#include "velmora/util/Json.h"

namespace velmora {

class ReceiptResult;

// One line of a receipt as both APIs show it: from, to, amount, data, error. A copy; compared by value.
class ReceiptResultResponse {
public:
    ReceiptResultResponse(std::string from, std::string to, Decimal amount, std::optional<std::string> data,
                          std::optional<std::string> error);
    explicit ReceiptResultResponse(const ReceiptResult& result);

    const std::string& getFrom() const { return from_; }
    const std::string& getTo() const { return to_; }
    const Decimal& getAmount() const { return amount_; }
    const std::optional<std::string>& getData() const { return data_; }
    const std::optional<std::string>& getError() const { return error_; }

    // {"from", "to", "amount", "data", "error"} in this order; absent texts as null, the amount at its scale.
    Json toJson() const;

    bool operator==(const ReceiptResultResponse&) const = default;

private:
    std::string from_;
    std::string to_;
    Decimal amount_;
    std::optional<std::string> data_;
    std::optional<std::string> error_;
};

}  // namespace velmora
