#pragma once

#include <string>

#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// Registers a node key as a block producer, paying a deposit. Payload: scaled amount (8 bytes), then the
// promoter key.
class PromoterTx : public Transaction {
public:
    PromoterTx() = default;
    PromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
               std::string publicKey, std::string promoterKey, Decimal amount,
               std::shared_ptr<const MainBlock> block = nullptr);

    TransactionKind kind() const override { return TransactionKind::PROMOTER; }

    const std::string& getPromoterKey() const { return promoterKey_; }
    void setPromoterKey(std::string v) { promoterKey_ = std::move(v); }
    const Decimal& getAmount() const { return amount_; }
    void setAmount(Decimal v) { amount_ = std::move(v); }

    void appendPayload(Bytes& out) const override;
    static void writePayload(Bytes& out, const Decimal& amount, std::string_view promoterKey);

private:
    std::string promoterKey_;
    Decimal amount_;
};

}  // namespace velmora
