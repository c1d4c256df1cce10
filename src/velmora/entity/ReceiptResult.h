#pragma once

#include <optional>
#include <string>

#include "velmora/model/message/Message.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// One movement of value inside a receipt. Encoded as from, to, the amount rounded half-up to 8 fractional
// digits in plain notation, data and error, each a length-prefixed text (absent as empty).
class ReceiptResult : public Message {
public:
    ReceiptResult() = default;
    ReceiptResult(std::string from, std::string to, Decimal amount, std::optional<std::string> data = std::nullopt,
                  std::optional<std::string> error = std::nullopt);

    void read(ByteBuffer& buf) override;
    void write(ByteBuffer& buf) const override;

    const std::string& getFrom() const { return from_; }
    void setFrom(std::string v) { from_ = std::move(v); }
    const std::string& getTo() const { return to_; }
    void setTo(std::string v) { to_ = std::move(v); }
    const Decimal& getAmount() const { return amount_; }
    void setAmount(Decimal v) { amount_ = std::move(v); }
    const std::optional<std::string>& getData() const { return data_; }
    void setData(std::optional<std::string> v) { data_ = std::move(v); }
    const std::optional<std::string>& getError() const { return error_; }
    void setError(std::optional<std::string> v) { error_ = std::move(v); }

private:
    std::string from_;
    std::string to_;
    Decimal amount_;
    std::optional<std::string> data_;
    std::optional<std::string> error_;
};

}  // namespace velmora
