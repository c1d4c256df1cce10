#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/entity/state/State.h"
#include "velmora/util/Decimal.h"

namespace velmora {

// An account's coin balance and next nonce. Preimage: the address (no prefix), the balance scaled to
// 10^-8 units and the nonce, both signed 64-bit big-endian.
class AccountState : public State {
public:
    AccountState() = default;
    // Computes the hash.
    explicit AccountState(std::string address, Decimal balance = Decimal(), int64_t nonce = 0);
    // Keeps the given hash unchecked.
    AccountState(std::string address, Decimal balance, int64_t nonce, std::string hash);

    StateKind kind() const override { return StateKind::ACCOUNT; }
    Bytes bytes() const override;
    std::shared_ptr<State> clone() const override { return std::make_shared<AccountState>(*this); }

    const Decimal& getBalance() const { return balance_; }
    void setBalance(Decimal v) { balance_ = std::move(v); }
    int64_t getNonce() const { return nonce_; }
    void setNonce(int64_t v) { nonce_ = v; }

    static Bytes preimage(std::string_view address, const Decimal& balance, int64_t nonce);
    static std::string computeHash(std::string_view address, const Decimal& balance, int64_t nonce);

private:
    Decimal balance_;
    int64_t nonce_ = 0;
};

}  // namespace velmora
