/*
 * Adds a promoter key and an amount to whichever transaction base it is given, and writes them as
 * that transaction's payload.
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

// Payload: scaled amount (8 bytes), then the promoter key. Shared by the confirmed kind and its pending twin, which
// hash alike.
template <class Base>
class PromoterFields : public Base {
public:
    const std::string& getPromoterKey() const { return promoterKey_; }
    void setPromoterKey(std::string v) { promoterKey_ = std::move(v); }
    const Decimal& getAmount() const { return amount_; }
    void setAmount(Decimal v) { amount_ = std::move(v); }

    // The override requires Base to declare a matching virtual appendPayload();
    // SignedTransaction::bytes() calls it after the head.
    void appendPayload(Bytes& out) const override { writePayload(out, promoterKey_, amount_); }
    static void writePayload(Bytes& out, std::string_view promoterKey, const Decimal& amount) {
        // An amount of 2 is written as 200000000 in 8 bytes. With the fixed-width number first,
        // the key is simply the rest of the payload.
        ByteUtils::appendInt64BE(out, ByteUtils::toScaledLong(amount));
        ByteUtils::appendUtf8(out, promoterKey);
    }

protected:
    PromoterFields() = default;
    // Base arguments come last because the trailing pack takes whatever follows the payload
    // values.
    template <class... BaseArgs>
    explicit PromoterFields(std::string promoterKey, Decimal amount, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...), promoterKey_(std::move(promoterKey)), amount_(std::move(amount)) {}

private:
    std::string promoterKey_;
    Decimal amount_;
};

}  // namespace velmora
