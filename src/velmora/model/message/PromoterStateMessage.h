#pragma once

#include <cstdint>
#include <string>

#include "velmora/model/message/StateMessage.h"

namespace velmora {

// A promoter's state: address (the promoter key), hash, walletAddress, createDate. The exited and banned
// flags and the offences do not travel.
class PromoterStateMessage final : public StateMessage {
public:
    PromoterStateMessage() = default;
    PromoterStateMessage(std::string address, std::string hash, std::string walletAddress, int64_t createDate);

    const std::string& getWalletAddress() const noexcept { return walletAddress_; }
    void setWalletAddress(std::string walletAddress) { walletAddress_ = std::move(walletAddress); }
    int64_t getCreateDate() const noexcept { return createDate_; }
    void setCreateDate(int64_t createDate) noexcept { createDate_ = createDate; }

protected:
    void readFields(ByteBuffer& buf) override;
    void writeFields(ByteBuffer& buf) const override;
    bool fieldsEqual(const StateMessage& other) const override;
    std::size_t fieldsHash() const override;

private:
    std::string walletAddress_;
    int64_t createDate_ = 0;
};

}  // namespace velmora
