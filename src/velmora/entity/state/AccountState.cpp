/*
 * Turns an account's address, balance and nonce into one fixed byte layout and hashes it with
 * double SHA-256. Both bytes() and computeHash() go through preimage(), so a change of layout
 * there changes the hash of newly built accounts too.
 */
#include "velmora/entity/state/AccountState.h"

#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

AccountState::AccountState(std::string address, Decimal balance, int64_t nonce)
    : State(std::move(address), {}), balance_(std::move(balance)), nonce_(nonce) {
    // The address parameter has already been moved into State, so the hash must read it back
    // through getAddress().
    setHash(computeHash(getAddress(), balance_, nonce_));
}

AccountState::AccountState(std::string address, Decimal balance, int64_t nonce, std::string hash)
    : State(std::move(address), std::move(hash)), balance_(std::move(balance)), nonce_(nonce) {}

Bytes AccountState::bytes() const { return preimage(getAddress(), balance_, nonce_); }

Bytes AccountState::preimage(std::string_view address, const Decimal& balance, int64_t nonce) {
    Bytes out;
    out.reserve(address.size() + 16);
    ByteUtils::appendUtf8(out, address);
    // A balance of 1.5 goes in as 150000000.
    ByteUtils::appendInt64BE(out, ByteUtils::toScaledLong(balance));
    ByteUtils::appendInt64BE(out, nonce);
    return out;
}

std::string AccountState::computeHash(std::string_view address, const Decimal& balance, int64_t nonce) {
    return HashUtils::doubleSha256Hex(preimage(address, balance, nonce));
}

}  // namespace velmora
