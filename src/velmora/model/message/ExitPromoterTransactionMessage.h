/*
 * Declares the exit transaction as a final class that adds a single string to TransactionMessage
 * and overrides the hooks for handling it.
 */
#pragma once

#include <string>

#include "velmora/model/message/TransactionMessage.h"

namespace velmora {

// A promoter's exit: the header, then promoterKey.
class ExitPromoterTransactionMessage final : public TransactionMessage {
public:
    ExitPromoterTransactionMessage() = default;
    ExitPromoterTransactionMessage(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash,
                                   std::string signature, std::string publicKey, std::string promoterKey);

    const std::string& getPromoterKey() const noexcept { return promoterKey_; }
    void setPromoterKey(std::string promoterKey) { promoterKey_ = std::move(promoterKey); }

protected:
    // The four hooks are protected and deal only with promoterKey_. A field added to this class
    // has to be handled in all of them.
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const TransactionMessage& other) const override;
    std::size_t fieldsHash() const override;

private:
    std::string promoterKey_;
};

}  // namespace velmora
