#pragma once

#include <string>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of PromoterTx.
class UnconfirmedPromoterTx : public UnconfirmedTransaction {
public:
    UnconfirmedPromoterTx() = default;
    UnconfirmedPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                          std::string signature, std::string publicKey, std::string promoterKey,
                          Decimal amount = Decimal());

    TransactionKind kind() const override { return TransactionKind::PROMOTER; }

    const std::string& getPromoterKey() const { return promoterKey_; }
    void setPromoterKey(std::string v) { promoterKey_ = std::move(v); }
    const Decimal& getAmount() const { return amount_; }
    void setAmount(Decimal v) { amount_ = std::move(v); }

    void appendPayload(Bytes& out) const override;

private:
    std::string promoterKey_;
    Decimal amount_;
};

}  // namespace velmora
