#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmora/model/genesis/GenesisAllocation.h"
#include "velmora/model/genesis/GenesisAnchorSpec.h"
#include "velmora/model/genesis/GenesisBlockPin.h"
#include "velmora/util/Json.h"

namespace velmora {

// The public description of a chain's beginning, and the record of a genesis file: network, creation time,
// signer, anchors, treasury, up to three allocations and the pins of the two minted genesis blocks. The hash
// of the epoch-1 genesis block (genesisBlock().hash()) is the chain's genesis hash. Immutable value.
class GenesisSpec {
public:
    static constexpr int32_t SPEC_VERSION = 1;

    GenesisSpec(int32_t specVersion, std::string networkId, int64_t createDate, std::string signerPublicKey,
                std::vector<GenesisAnchorSpec> anchors, std::string treasury, std::optional<GenesisAllocation> founder,
                std::optional<GenesisAllocation> distribution, std::optional<GenesisAllocation> devFund,
                GenesisBlockPin mainBlock, GenesisBlockPin genesisBlock);
    // specVersion 1 and no allocations.
    GenesisSpec(std::string networkId, int64_t createDate, std::string signerPublicKey,
                std::vector<GenesisAnchorSpec> anchors, std::string treasury, GenesisBlockPin mainBlock,
                GenesisBlockPin genesisBlock);

    int32_t specVersion() const { return specVersion_; }
    const std::string& networkId() const { return networkId_; }
    int64_t createDate() const { return createDate_; }
    const std::string& signerPublicKey() const { return signerPublicKey_; }
    const std::vector<GenesisAnchorSpec>& anchors() const { return anchors_; }
    const std::string& treasury() const { return treasury_; }
    const std::optional<GenesisAllocation>& founder() const { return founder_; }
    const std::optional<GenesisAllocation>& distribution() const { return distribution_; }
    const std::optional<GenesisAllocation>& devFund() const { return devFund_; }
    const GenesisBlockPin& mainBlock() const { return mainBlock_; }
    const GenesisBlockPin& genesisBlock() const { return genesisBlock_; }

    GenesisSpec withSpecVersion(int32_t v) const;
    GenesisSpec withNetworkId(std::string v) const;
    GenesisSpec withCreateDate(int64_t v) const;
    GenesisSpec withSignerPublicKey(std::string v) const;
    GenesisSpec withAnchors(std::vector<GenesisAnchorSpec> v) const;
    GenesisSpec withTreasury(std::string v) const;
    GenesisSpec withFounder(std::optional<GenesisAllocation> v) const;
    GenesisSpec withDistribution(std::optional<GenesisAllocation> v) const;
    GenesisSpec withDevFund(std::optional<GenesisAllocation> v) const;
    GenesisSpec withMainBlock(GenesisBlockPin v) const;
    GenesisSpec withGenesisBlock(GenesisBlockPin v) const;

    bool operator==(const GenesisSpec&) const = default;
    std::size_t hash() const;
    std::string toString() const;

    // The genesis-file form: members in declaration order, a missing allocation as null.
    Json toJson() const;
    // Reads the genesis-file form by exact member names. JsonException for a member the format does not
    // define (at any level), a member given twice, a required member absent or null, or a value of the
    // wrong JSON type. Nothing beyond the shape is checked.
    static GenesisSpec fromJson(const Json& json);

private:
    int32_t specVersion_;
    std::string networkId_;
    int64_t createDate_;
    std::string signerPublicKey_;
    std::vector<GenesisAnchorSpec> anchors_;
    std::string treasury_;
    std::optional<GenesisAllocation> founder_;
    std::optional<GenesisAllocation> distribution_;
    std::optional<GenesisAllocation> devFund_;
    GenesisBlockPin mainBlock_;
    GenesisBlockPin genesisBlock_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::GenesisSpec> {
    std::size_t operator()(const velmora::GenesisSpec& v) const noexcept { return v.hash(); }
};
