#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velmora {

// One founding producer of a genesis: its public key, the wallet that receives its opening balance and that
// balance as genesis-amount text. Immutable value.
class GenesisAnchorSpec {
public:
    GenesisAnchorSpec(std::string masterPublic, std::string walletAddress, std::string balance);

    const std::string& masterPublic() const { return masterPublic_; }
    const std::string& walletAddress() const { return walletAddress_; }
    const std::string& balance() const { return balance_; }

    GenesisAnchorSpec withMasterPublic(std::string v) const;
    GenesisAnchorSpec withWalletAddress(std::string v) const;
    GenesisAnchorSpec withBalance(std::string v) const;

    bool operator==(const GenesisAnchorSpec&) const = default;
    std::size_t hash() const;
    std::string toString() const;

private:
    std::string masterPublic_;
    std::string walletAddress_;
    std::string balance_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::GenesisAnchorSpec> {
    std::size_t operator()(const velmora::GenesisAnchorSpec& v) const noexcept { return v.hash(); }
};
