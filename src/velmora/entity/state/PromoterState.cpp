/*
 * Lays out a promoter's address, wallet address and creation date as bytes, and hashes them when
 * the caller supplies no hash.
 */
#include "velmora/entity/state/PromoterState.h"

#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

PromoterState::PromoterState(std::string address, std::string walletAddress, int64_t createDate)
    : State(std::move(address), {}), walletAddress_(std::move(walletAddress)), createDate_(createDate) {
    // bytes() reads the members, not the moved-from parameters, so this can run only after the
    // initializer list has filled them.
    setHash(HashUtils::doubleSha256Hex(bytes()));
}

PromoterState::PromoterState(std::string address, std::string walletAddress, int64_t createDate, std::string hash)
    : State(std::move(address), std::move(hash)), walletAddress_(std::move(walletAddress)), createDate_(createDate) {}

Bytes PromoterState::bytes() const {
    Bytes out;
    out.reserve(getAddress().size() + walletAddress_.size() + 8);
    ByteUtils::appendUtf8(out, getAddress());
    ByteUtils::appendUtf8(out, walletAddress_);
    ByteUtils::appendInt64BE(out, createDate_);
    return out;
}

}  // namespace velmora
