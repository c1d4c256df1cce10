#pragma once

#include <string>

#include "velmora/entity/transaction/Transaction.h"

namespace velmora {

// Withdraws a node key from the producer set. Payload: the promoter key.
class ExitPromoterTx : public Transaction {
public:
    ExitPromoterTx() = default;
    ExitPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
                   std::string publicKey, std::string promoterKey, std::shared_ptr<const MainBlock> block = nullptr);

    TransactionKind kind() const override { return TransactionKind::EXIT_PROMOTER; }

    const std::string& getPromoterKey() const { return promoterKey_; }
    void setPromoterKey(std::string v) { promoterKey_ = std::move(v); }

    void appendPayload(Bytes& out) const override;
    static void writePayload(Bytes& out, std::string_view promoterKey);

private:
    std::string promoterKey_;
};

}  // namespace velmora
