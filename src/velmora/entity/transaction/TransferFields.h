/*
 * Adds the amount, recipient and data of a transfer to a transaction base. The stored fields go
 * through appendPayload() to the static writePayload(), which also serves callers that have only
 * the values. The recipient and the data may each be missing, and the payload is then shorter.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// Payload: scaled amount (8 bytes), then the recipient and the data texts, each empty when absent, with nothing between
// them. Shared by the confirmed kind and its pending twin, which hash alike.
template <class Base>
class TransferFields : public Base {
public:
    const Decimal& getAmount() const { return amount_; }
    void setAmount(Decimal v) { amount_ = std::move(v); }
    // Test for a value before dereferencing; the getter returns the optional itself, not a default
    // text.
    const std::optional<std::string>& getRecipientAddress() const { return recipientAddress_; }
    void setRecipientAddress(std::optional<std::string> v) { recipientAddress_ = std::move(v); }
    const std::optional<std::string>& getData() const { return data_; }
    void setData(std::optional<std::string> v) { data_ = std::move(v); }

    void appendPayload(Bytes& out) const override { writePayload(out, amount_, recipientAddress_, data_); }
    static void writePayload(Bytes& out, const Decimal& amount, const std::optional<std::string>& recipientAddress,
                             const std::optional<std::string>& data) {
        // Amount 0.5 with recipient "ab" and no data gives 10 bytes: 50000000 in 8 bytes, then the
        // two letters.
        ByteUtils::appendInt64BE(out, ByteUtils::toScaledLong(amount));
        // An absent text and an empty one both add nothing, so they hash alike.
        if (recipientAddress) ByteUtils::appendUtf8(out, *recipientAddress);
        if (data) ByteUtils::appendUtf8(out, *data);
    }

protected:
    TransferFields() = default;
    // Base is constructed from the trailing arguments before the payload members are moved in.
    template <class... BaseArgs>
    explicit TransferFields(Decimal amount, std::optional<std::string> recipientAddress,
                            std::optional<std::string> data, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...),
          amount_(std::move(amount)),
          recipientAddress_(std::move(recipientAddress)),
          data_(std::move(data)) {}

private:
    Decimal amount_;
    std::optional<std::string> recipientAddress_;
    std::optional<std::string> data_;
};

}  // namespace velmora
