/*
 * Keeps the details of one payout as plain texts and a number, moving each text in and handing it
 * back by const reference.
 */
#pragma once

#include <cstdint>
#include <string>

#include "velmora/entity/AppEntity.h"

namespace velmora {

// One faucet payout: the address paid, the client that asked, the paying transfer and when.
class FaucetDrip : public AppEntity {
public:
    // Neither the constructor nor the setters compare a text with these limits, so code that
    // relies on them has to check the length before storing.
    static constexpr std::size_t kMaxAddress = 64;
    static constexpr std::size_t kMaxIp = 64;
    static constexpr std::size_t kMaxTxHash = 128;

    FaucetDrip() = default;
    // Takes no id, so a new drip starts with id 0 and equals only itself until setId gives it
    // another.
    FaucetDrip(std::string address, std::string ip, std::string txHash, int64_t createdAt)
        : address_(std::move(address)), ip_(std::move(ip)), txHash_(std::move(txHash)), createdAt_(createdAt) {}

    const std::string& getAddress() const { return address_; }
    void setAddress(std::string v) { address_ = std::move(v); }
    const std::string& getIp() const { return ip_; }
    void setIp(std::string v) { ip_ = std::move(v); }
    const std::string& getTxHash() const { return txHash_; }
    void setTxHash(std::string v) { txHash_ = std::move(v); }
    int64_t getCreatedAt() const { return createdAt_; }
    void setCreatedAt(int64_t v) { createdAt_ = v; }

private:
    std::string address_;
    std::string ip_;
    std::string txHash_;
    int64_t createdAt_ = 0;
};

}  // namespace velmora
