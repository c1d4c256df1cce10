#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/util/Decimal.h"

namespace velmora {

class Settings;

// The chain's consensus parameters (settings group "consensus"), bound once at start and read-only
// afterwards; every node of a network must hold the same values, written the same way.
class ConsensusProperties {
public:
    static constexpr std::string_view PREFIX = "consensus";

    ConsensusProperties();  // the code defaults

    // Code defaults, overwritten by every key a settings source names, then validated.
    // SettingsException naming the key for a value that cannot be read or that no network can run with.
    static ConsensusProperties fromSettings(const Settings& settings);
    void bind(const Settings& settings);
    void validate() const;

    int32_t getEpochHeight() const { return epochHeight_; }
    const std::string& getNetworkId() const { return networkId_; }
    int32_t getPromotersCount() const { return promotersCount_; }
    int32_t getRotatingProducerSeats() const { return rotatingProducerSeats_; }
    int32_t getProducerCandidatePoolSize() const { return producerCandidatePoolSize_; }
    int32_t getBlockCapacity() const { return blockCapacity_; }
    int64_t getTimeSlotDuration() const { return timeSlotDuration_; }
    int64_t getTimeSlotInterval() const { return timeSlotInterval_; }
    const std::string& getGenesisAddress() const { return genesisAddress_; }
    const Decimal& getRewardBlock() const { return rewardBlock_; }
    const Decimal& getFeePromoterTx() const { return feePromoterTx_; }
    const Decimal& getAmountPromoterTx() const { return amountPromoterTx_; }
    const Decimal& getFeeCreateTokenTx() const { return feeCreateTokenTx_; }
    int64_t getTokenActivationHeight() const { return tokenActivationHeight_; }
    int64_t getRewardHalvingPeriod() const { return rewardHalvingPeriod_; }
    const Decimal& getRewardTailFloor() const { return rewardTailFloor_; }
    int32_t getTreasuryFeeShareBps() const { return treasuryFeeShareBps_; }
    int32_t getEquivocationBanThreshold() const { return equivocationBanThreshold_; }
    const Decimal& getSlashReporterBounty() const { return slashReporterBounty_; }
    int32_t getSafetyFloorValidators() const { return safetyFloorValidators_; }
    int32_t getAnchorDemotionsPerEpoch() const { return anchorDemotionsPerEpoch_; }
    int32_t getValidatorProvenEpochs() const { return validatorProvenEpochs_; }

    void setEpochHeight(int32_t v) { epochHeight_ = v; }
    void setNetworkId(std::string v) { networkId_ = std::move(v); }
    void setPromotersCount(int32_t v) { promotersCount_ = v; }
    void setRotatingProducerSeats(int32_t v) { rotatingProducerSeats_ = v; }
    void setProducerCandidatePoolSize(int32_t v) { producerCandidatePoolSize_ = v; }
    void setBlockCapacity(int32_t v) { blockCapacity_ = v; }
    void setTimeSlotDuration(int64_t v) { timeSlotDuration_ = v; }
    void setTimeSlotInterval(int64_t v) { timeSlotInterval_ = v; }
    void setGenesisAddress(std::string v) { genesisAddress_ = std::move(v); }
    void setRewardBlock(Decimal v) { rewardBlock_ = std::move(v); }
    void setFeePromoterTx(Decimal v) { feePromoterTx_ = std::move(v); }
    void setAmountPromoterTx(Decimal v) { amountPromoterTx_ = std::move(v); }
    void setFeeCreateTokenTx(Decimal v) { feeCreateTokenTx_ = std::move(v); }
    void setTokenActivationHeight(int64_t v) { tokenActivationHeight_ = v; }
    void setRewardHalvingPeriod(int64_t v) { rewardHalvingPeriod_ = v; }
    void setRewardTailFloor(Decimal v) { rewardTailFloor_ = std::move(v); }
    void setTreasuryFeeShareBps(int32_t v) { treasuryFeeShareBps_ = v; }
    void setEquivocationBanThreshold(int32_t v) { equivocationBanThreshold_ = v; }
    void setSlashReporterBounty(Decimal v) { slashReporterBounty_ = std::move(v); }
    void setSafetyFloorValidators(int32_t v) { safetyFloorValidators_ = v; }
    void setAnchorDemotionsPerEpoch(int32_t v) { anchorDemotionsPerEpoch_ = v; }
    void setValidatorProvenEpochs(int32_t v) { validatorProvenEpochs_ = v; }

    // Production window plus intermission, ms.
    int64_t getPeriod() const;
    // The smallest vote count that decides among n producers: 2n/3 + 1, truncating.
    static int32_t bftQuorum(int32_t n);
    // The block reward at a height (never negative): halved every rewardHalvingPeriod heights to 8
    // fractional digits, rounding down, never below rewardTailFloor.
    Decimal scheduledReward(int64_t height) const;
    // The treasury's part of a fee, 8 fractional digits, rounding down.
    Decimal treasuryFeeShare(const Decimal& fee) const;
    // The 23 values (network id, epoch height, the other 20 settings, the genesis hash) joined by "|".
    std::string chainSpecText(std::string_view genesisHash) const;
    // Double SHA-256 of chainSpecText, lowercase hex.
    std::string chainSpecDigest(std::string_view genesisHash) const;

private:
    int32_t epochHeight_;
    std::string networkId_;
    int32_t promotersCount_;
    int32_t rotatingProducerSeats_;
    int32_t producerCandidatePoolSize_;
    int32_t blockCapacity_;
    int64_t timeSlotDuration_;
    int64_t timeSlotInterval_;
    std::string genesisAddress_;
    Decimal rewardBlock_;
    Decimal feePromoterTx_;
    Decimal amountPromoterTx_;
    Decimal feeCreateTokenTx_;
    int64_t tokenActivationHeight_;
    int64_t rewardHalvingPeriod_;
    Decimal rewardTailFloor_;
    int32_t treasuryFeeShareBps_;
    int32_t equivocationBanThreshold_;
    Decimal slashReporterBounty_;
    int32_t safetyFloorValidators_;
    int32_t anchorDemotionsPerEpoch_;
    int32_t validatorProvenEpochs_;
};

}  // namespace velmora
