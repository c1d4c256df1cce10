#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velmora {

// The hash of one minted genesis block and the genesis signer's Base64 signature of it. Immutable value.
class GenesisBlockPin {
public:
    GenesisBlockPin(std::string hash, std::string signature);

    const std::string& hash() const { return hash_; }
    const std::string& signature() const { return signature_; }

    GenesisBlockPin withHash(std::string v) const;
    GenesisBlockPin withSignature(std::string v) const;

    bool operator==(const GenesisBlockPin&) const = default;
    std::size_t hashCode() const;
    std::string toString() const;

private:
    std::string hash_;
    std::string signature_;
};

}  // namespace velmora

template <>
struct std::hash<velmora::GenesisBlockPin> {
    std::size_t operator()(const velmora::GenesisBlockPin& v) const noexcept { return v.hashCode(); }
};
