/*
 * Declares a transaction kind with a key and an amount of its own. The four overrides are
 * protected, so outside code cannot call them on this type.
 */
#pragma once

#include <optional>
#include <string>

#include "velmora/model/message/TransactionMessage.h"

namespace velmora {

// Registers a node key as a promoter: the header, then promoterKey and the deposit amount.
class PromoterTransactionMessage final : public TransactionMessage {
public:
    PromoterTransactionMessage() = default;
    PromoterTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                               std::string signature, std::string publicKey, std::string promoterKey, Decimal amount);

    const std::string& getPromoterKey() const noexcept { return promoterKey_; }
    void setPromoterKey(std::string promoterKey) { promoterKey_ = std::move(promoterKey); }
    // Throws std::bad_optional_access while no amount is set, as after default construction.
    const Decimal& getAmount() const { return amount_.value(); }
    void setAmount(Decimal amount) { amount_ = std::move(amount); }

protected:
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const TransactionMessage& other) const override;
    std::size_t fieldsHash() const override;

private:
    std::string promoterKey_;
    // Optional, so that an amount never set stays distinct from an amount of zero, also when two
    // messages are compared.
    std::optional<Decimal> amount_;
};

}  // namespace velmora
