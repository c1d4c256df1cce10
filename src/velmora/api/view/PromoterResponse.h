#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/util/Json.h"

namespace velmora {

class GenesisBlock;
class MainBlock;
class PromoterState;

// One block producer with the status derived from the latest epoch genesis block. The node key is written as
// "nodeKey".
class PromoterResponse {
public:
    static constexpr const char* BANNED = "BANNED";
    static constexpr const char* EXITED = "EXITED";
    static constexpr const char* ACTIVE = "ACTIVE";
    static constexpr const char* PENDING = "PENDING";
    static constexpr const char* STANDBY = "STANDBY";

    PromoterResponse(std::string address, std::string publicKey, std::string status, int64_t registeredAt,
                     std::optional<int64_t> lastBlockHeight, std::optional<int64_t> lastBlockTime,
                     std::optional<int64_t> joinsAtHeight);

    // `latest` is the latest epoch genesis block, `lastProduced` the highest main block of the promoter's key
    // (null: none), `epochHeight` the main blocks of an epoch.
    static PromoterResponse of(const PromoterState& state, const GenesisBlock& latest, const MainBlock* lastProduced,
                               int32_t epochHeight);
    // The first that holds: banned, exited, listed by `latest`, registered after it, else standby.
    static const char* statusOf(const PromoterState& state, const GenesisBlock& latest);

    const std::string& getAddress() const { return address_; }
    const std::string& getPublicKey() const { return publicKey_; }
    const std::string& getStatus() const { return status_; }
    int64_t getRegisteredAt() const { return registeredAt_; }
    const std::optional<int64_t>& getLastBlockHeight() const { return lastBlockHeight_; }
    const std::optional<int64_t>& getLastBlockTime() const { return lastBlockTime_; }
    const std::optional<int64_t>& getJoinsAtHeight() const { return joinsAtHeight_; }

    // {"address", "nodeKey", "status", "registeredAt", "lastBlockHeight", "lastBlockTime", "joinsAtHeight"},
    // absent values as null.
    Json toJson() const;

    bool operator==(const PromoterResponse&) const = default;

private:
    std::string address_;
    std::string publicKey_;
    std::string status_;
    int64_t registeredAt_;
    std::optional<int64_t> lastBlockHeight_;
    std::optional<int64_t> lastBlockTime_;
    std::optional<int64_t> joinsAtHeight_;
};

// One block producer in short form: {"address", "publicKey", "timestamp"}.
class ViewPromoterResponse {
public:
    ViewPromoterResponse(std::string address, std::string publicKey, int64_t timestamp);
    explicit ViewPromoterResponse(const PromoterState& state);

    const std::string& getAddress() const { return address_; }
    const std::string& getPublicKey() const { return publicKey_; }
    int64_t getTimestamp() const { return timestamp_; }

    Json toJson() const;

    bool operator==(const ViewPromoterResponse&) const = default;

private:
    std::string address_;
    std::string publicKey_;
    int64_t timestamp_;
};

}  // namespace velmora
