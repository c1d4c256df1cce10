#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/entity/state/State.h"

namespace velmora {

// A block producer, keyed by its public key. Preimage: the address and the wallet address (no prefixes),
// then createDate (signed 64-bit big-endian). The offence record and the banned and exited flags are
// deliberately outside it.
class PromoterState : public State {
public:
    PromoterState() = default;
    // Computes the hash.
    PromoterState(std::string address, std::string walletAddress, int64_t createDate);
    // Keeps the given hash unchecked.
    PromoterState(std::string address, std::string walletAddress, int64_t createDate, std::string hash);

    StateKind kind() const override { return StateKind::PROMOTER; }
    Bytes bytes() const override;
    std::shared_ptr<State> clone() const override { return std::make_shared<PromoterState>(*this); }

    const std::string& getWalletAddress() const { return walletAddress_; }
    void setWalletAddress(std::string v) { walletAddress_ = std::move(v); }
    int64_t getCreateDate() const { return createDate_; }
    void setCreateDate(int64_t v) { createDate_ = v; }
    // "slot:stage" entries joined by ";"; absent until the first offence.
    const std::optional<std::string>& getSlashedOffenses() const { return slashedOffenses_; }
    void setSlashedOffenses(std::optional<std::string> v) { slashedOffenses_ = std::move(v); }
    bool getBanned() const { return banned_; }
    void setBanned(bool v) { banned_ = v; }
    bool getExited() const { return exited_; }
    void setExited(bool v) { exited_ = v; }

private:
    std::string walletAddress_;
    int64_t createDate_ = 0;
    std::optional<std::string> slashedOffenses_;
    bool banned_ = false;
    bool exited_ = false;
};

}  // namespace velmora
