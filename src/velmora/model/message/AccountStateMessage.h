#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/model/message/StateMessage.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// An account's state: address, hash, balance (decimal text with its scale), nonce.
class AccountStateMessage final : public StateMessage {
public:
    AccountStateMessage() = default;
    // The balance defaults to zero at scale 0, the nonce to 0.
    AccountStateMessage(std::string address, std::string hash, Decimal balance = Decimal(), int64_t nonce = 0);

    const Decimal& getBalance() const { return balance_.value(); }
    void setBalance(Decimal balance) { balance_ = std::move(balance); }
    int64_t getNonce() const noexcept { return nonce_; }
    void setNonce(int64_t nonce) noexcept { nonce_ = nonce; }

protected:
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const StateMessage& other) const override;
    std::size_t fieldsHash() const override;

private:
    std::optional<Decimal> balance_;
    int64_t nonce_ = 0;
};

}  // namespace velmora
