/*
 * Builds the record key, the preimage and the hash for one holder's balance of one token. The
 * constructors derive the address through key(), and that address then stands for both token and
 * holder in the preimage. The balance is hashed as text, so its size is not tied to a fixed-width
 * integer.
 */
#include "velmora/entity/state/TokenBalanceState.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

void appendPrefixed(Bytes& out, std::string_view text) {
    // The check comes before the cast because a size above 2147483647 does not fit the signed
    // 32-bit prefix.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("Token balance text too long: " + std::to_string(text.size()) + " bytes");
    }
    ByteUtils::appendInt32BE(out, static_cast<int32_t>(text.size()));
    ByteUtils::appendUtf8(out, text);
}

}  // namespace

TokenBalanceState::TokenBalanceState(std::string tokenId, std::string holder, BigInt balance)
    : TokenBalanceState(std::move(tokenId), std::move(holder), std::move(balance), std::string()) {
    setHash(HashUtils::doubleSha256Hex(bytes()));
}

// The State base is initialized first, so key() reads tokenId and holder before they are moved
// into the members.
TokenBalanceState::TokenBalanceState(std::string tokenId, std::string holder, BigInt balance, std::string hash)
    : State(key(tokenId, holder), std::move(hash)),
      tokenId_(std::move(tokenId)),
      holder_(std::move(holder)),
      balance_(std::move(balance)) {}

Bytes TokenBalanceState::bytes() const { return preimage(getAddress(), balance_); }

// Token "t1" and holder "h1" give "tokbal:t1:h1".
std::string TokenBalanceState::key(std::string_view tokenId, std::string_view holder) {
    std::string k = "tokbal:";
    k.append(tokenId);
    k.push_back(':');
    k.append(holder);
    return k;
}

Bytes TokenBalanceState::preimage(std::string_view address, const BigInt& balance) {
    const std::string balanceText = balance.str();
    Bytes out;
    // The 8 covers two 4-byte length prefixes.
    out.reserve(8 + address.size() + balanceText.size());
    appendPrefixed(out, address);
    appendPrefixed(out, balanceText);
    return out;
}

std::string TokenBalanceState::hashOf(std::string_view address, const BigInt& balance) {
    return HashUtils::doubleSha256Hex(preimage(address, balance));
}

}  // namespace velmora
