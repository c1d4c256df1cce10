#pragma once

#include <string>

#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransaction.h"

namespace velmora {

// Pending twin of ExitPromoterTx.
class UnconfirmedExitPromoterTx : public UnconfirmedTransaction {
public:
    UnconfirmedExitPromoterTx() = default;
    UnconfirmedExitPromoterTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                              std::string signature, std::string publicKey, std::string promoterKey);

    TransactionKind kind() const override { return TransactionKind::EXIT_PROMOTER; }

    const std::string& getPromoterKey() const { return promoterKey_; }
    void setPromoterKey(std::string v) { promoterKey_ = std::move(v); }

    void appendPayload(Bytes& out) const override;

private:
    std::string promoterKey_;
};

}  // namespace velmora
