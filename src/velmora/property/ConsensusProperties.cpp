/*
 * Holds the parameters a chain runs with and derives the reward, the treasury share, the vote
 * quorum and a digest from them. fromSettings() is the checked way in: code defaults, then bind(),
 * then validate(), which throws before the object is returned. bind() and the setters check no
 * ranges themselves, so the calculations guard the values that could break them. Results are
 * rounded down to fixed digits in decimal arithmetic, so that nodes with equal settings reach
 * equal amounts.
 */
#include "velmora/property/ConsensusProperties.h"

#include <stdexcept>
#include <vector>

#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

constexpr const char* kRecord = "ConsensusProperties";

std::string key(std::string_view name) { return "consensus." + std::string(name); }

// T is deduced from both arguments, so the getter's type must match the field exactly: reading a
// 64-bit setting into a 32-bit field does not compile instead of truncating.
template <typename T>
void bindValue(const std::optional<T>& value, T& field) {
    if (value) field = *value;
}

}  // namespace

// These defaults take part in chainSpecText() like configured values, so changing one changes the
// digest of each node that does not set that key.
ConsensusProperties::ConsensusProperties()
    : epochHeight_(3),
      networkId_("velmora"),
      promotersCount_(21),
      rotatingProducerSeats_(5),
      producerCandidatePoolSize_(100),
      blockCapacity_(100),
      timeSlotDuration_(270000),
      timeSlotInterval_(30000),
      genesisAddress_("0x0000000000000000000000000000000000000000"),
      rewardBlock_(Decimal(1, -1)),  // 10 without trailing zeros
      feePromoterTx_(Decimal(3, 0)),
      amountPromoterTx_(Decimal(2, -3)),  // 2000 without trailing zeros
      feeCreateTokenTx_(Decimal(5, 0)),
      tokenActivationHeight_(0),
      rewardHalvingPeriod_(2100000),
      rewardTailFloor_(Decimal::parse("0.50000000")),
      treasuryFeeShareBps_(2000),
      equivocationBanThreshold_(2),
      slashReporterBounty_(Decimal(5, 0)),
      safetyFloorValidators_(4),
      anchorDemotionsPerEpoch_(1),
      validatorProvenEpochs_(2) {}

ConsensusProperties ConsensusProperties::fromSettings(const Settings& settings) {
    ConsensusProperties p;
    p.bind(settings);
    p.validate();
    return p;
}

void ConsensusProperties::bind(const Settings& s) {
    // An empty value leaves a number at its code default and makes a text empty.
    bindValue(s.getInt32(key("epoch-height")), epochHeight_);
    bindValue(s.getText(key("network-id")), networkId_);
    bindValue(s.getInt32(key("promoters-count")), promotersCount_);
    bindValue(s.getInt32(key("rotating-producer-seats")), rotatingProducerSeats_);
    bindValue(s.getInt32(key("producer-candidate-pool-size")), producerCandidatePoolSize_);
    bindValue(s.getInt32(key("block-capacity")), blockCapacity_);
    bindValue(s.getInt64(key("time-slot-duration")), timeSlotDuration_);
    bindValue(s.getInt64(key("time-slot-interval")), timeSlotInterval_);
    bindValue(s.getText(key("genesis-address")), genesisAddress_);
    bindValue(s.getDecimal(key("reward-block")), rewardBlock_);
    bindValue(s.getDecimal(key("fee-promoter-tx")), feePromoterTx_);
    bindValue(s.getDecimal(key("amount-promoter-tx")), amountPromoterTx_);
    bindValue(s.getDecimal(key("fee-create-token-tx")), feeCreateTokenTx_);
    bindValue(s.getInt64(key("token-activation-height")), tokenActivationHeight_);
    bindValue(s.getInt64(key("reward-halving-period")), rewardHalvingPeriod_);
    bindValue(s.getDecimal(key("reward-tail-floor")), rewardTailFloor_);
    bindValue(s.getInt32(key("treasury-fee-share-bps")), treasuryFeeShareBps_);
    bindValue(s.getInt32(key("equivocation-ban-threshold")), equivocationBanThreshold_);
    bindValue(s.getDecimal(key("slash-reporter-bounty")), slashReporterBounty_);
    bindValue(s.getInt32(key("safety-floor-validators")), safetyFloorValidators_);
    bindValue(s.getInt32(key("anchor-demotions-per-epoch")), anchorDemotionsPerEpoch_);
    bindValue(s.getInt32(key("validator-proven-epochs")), validatorProvenEpochs_);
}

// Collects the violations and throws them together, so one start reports each bad key found here.
// Only the fields listed below are checked.
void ConsensusProperties::validate() const {
    std::vector<SettingsViolation> violations;
    const auto atLeast = [&](std::string_view name, std::string_view field, int64_t value, int64_t min) {
        if (value < min)
            violations.push_back({key(name), kRecord, std::string(field), std::to_string(value),
                                  "must be greater than or equal to " + std::to_string(min)});
    };
    atLeast("epoch-height", "epochHeight", epochHeight_, 1);
    atLeast("promoters-count", "promotersCount", promotersCount_, 1);
    atLeast("producer-candidate-pool-size", "producerCandidatePoolSize", producerCandidatePoolSize_, 1);
    atLeast("block-capacity", "blockCapacity", blockCapacity_, 1);
    atLeast("time-slot-duration", "timeSlotDuration", timeSlotDuration_, 1);
    atLeast("time-slot-interval", "timeSlotInterval", timeSlotInterval_, 0);
    atLeast("treasury-fee-share-bps", "treasuryFeeShareBps", treasuryFeeShareBps_, 0);
    // Basis points: 10000 is the whole fee, so a larger share would give the treasury more than
    // was paid.
    if (treasuryFeeShareBps_ > 10000)
        violations.push_back({key("treasury-fee-share-bps"), kRecord, "treasuryFeeShareBps",
                              std::to_string(treasuryFeeShareBps_), "must be less than or equal to 10000"});
    // The duration is tested first because INT64_MAX minus a negative number would itself
    // overflow; a duration below 1 has already been reported above.
    if (timeSlotDuration_ > 0 && timeSlotInterval_ > INT64_MAX - timeSlotDuration_)
        violations.push_back({key("time-slot-interval"), kRecord, "timeSlotInterval", std::to_string(timeSlotInterval_),
                              "must leave time-slot-duration + time-slot-interval within 64 bits"});
    if (!violations.empty()) throw SettingsException(std::move(violations));
}

// With the defaults 270000 + 30000 gives 300000 ms. The overflow check is repeated here because an
// object changed by a setter or by bind() alone has not passed validate().
int64_t ConsensusProperties::getPeriod() const {
    // Both parts are validated (>= 1 and >= 0); the sum of two such longs can still wrap.
    if (timeSlotInterval_ > 0 && timeSlotDuration_ > INT64_MAX - timeSlotInterval_)
        throw std::overflow_error("consensus.time-slot-duration + consensus.time-slot-interval overflows");
    return timeSlotDuration_ + timeSlotInterval_;
}

// For n = 21 this is 42 / 3 + 1 = 15; for n = 100 it is 66 + 1 = 67. Doubling in 64 bits keeps a
// large n from overflowing.
int32_t ConsensusProperties::bftQuorum(int32_t n) { return static_cast<int32_t>(2 * static_cast<int64_t>(n) / 3 + 1); }

// With the defaults, heights 0 to 2099999 pay 10 and height 2100000 pays 5. The fourth halving
// gives 0.625; the fifth would give 0.3125, so from height 10500000 on the floor of 0.5 is paid.
Decimal ConsensusProperties::scheduledReward(int64_t height) const {
    if (height < 0) throw std::invalid_argument("scheduledReward: negative height");
    // A period of zero or less means no halving, and it must be caught before the division below.
    // The tail floor is not applied in this case.
    if (rewardHalvingPeriod_ <= 0) return rewardBlock_;
    const int64_t k = height / rewardHalvingPeriod_;
    // Bounds the shift below, so that a very small period cannot ask for a huge power of two.
    if (k >= 60) return rewardTailFloor_;
    // Divides the original reward once by 2^k instead of halving k times, so rounding happens a
    // single time.
    const Decimal quotient =
        rewardBlock_.divide(Decimal(BigInt(1) << static_cast<unsigned>(k), 0), 8, RoundingMode::FLOOR);
    return quotient.compareTo(rewardTailFloor_) >= 0 ? quotient : rewardTailFloor_;
}

// Multiplies before dividing so that only the final step rounds. At 2000 basis points a fee of 3
// yields 3 * 2000 / 10000 = 0.6, and a fee of 0.00000003 yields 0.
Decimal ConsensusProperties::treasuryFeeShare(const Decimal& fee) const {
    if (treasuryFeeShareBps_ <= 0) return Decimal(0, 8);
    return fee.multiply(Decimal(treasuryFeeShareBps_, 0)).divide(Decimal(10000, 0), 8, RoundingMode::FLOOR);
}

// The order of the parts and the printed form of each decimal are part of the result: reordering,
// adding or reformatting one changes the digest even if the parameters mean the same.
std::string ConsensusProperties::chainSpecText(std::string_view genesisHash) const {
    const std::vector<std::string> parts = {
        networkId_,
        std::to_string(epochHeight_),
        std::to_string(promotersCount_),
        std::to_string(rotatingProducerSeats_),
        std::to_string(producerCandidatePoolSize_),
        std::to_string(blockCapacity_),
        std::to_string(timeSlotDuration_),
        std::to_string(timeSlotInterval_),
        genesisAddress_,
        rewardBlock_.toPlainString(),
        feePromoterTx_.toPlainString(),
        amountPromoterTx_.toPlainString(),
        feeCreateTokenTx_.toPlainString(),
        std::to_string(tokenActivationHeight_),
        std::to_string(rewardHalvingPeriod_),
        rewardTailFloor_.toPlainString(),
        std::to_string(treasuryFeeShareBps_),
        std::to_string(equivocationBanThreshold_),
        slashReporterBounty_.toPlainString(),
        std::to_string(safetyFloorValidators_),
        std::to_string(anchorDemotionsPerEpoch_),
        std::to_string(validatorProvenEpochs_),
        std::string(genesisHash),
    };
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += '|';
        text += parts[i];
    }
    return text;
}

// Two nodes can compare this short value instead of each parameter; a difference in one setting or
// in the genesis hash shows up as a different digest.
std::string ConsensusProperties::chainSpecDigest(std::string_view genesisHash) const {
    return HashUtils::doubleSha256Hex(asBytes(chainSpecText(genesisHash)));
}

}  // namespace velmora
