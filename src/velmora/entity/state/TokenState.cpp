/*
 * Derives a token's record key from its id and serializes its definition for hashing. The hashing
 * constructor fills the fields through the other constructor, then hashes what bytes() returns.
 * bytes() and hashOf() share preimage(), so field order and encoding are decided in one place. The
 * id itself is not a separate preimage field; it enters through the address.
 */
#include "velmora/entity/state/TokenState.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

namespace {

// The prefix counts bytes, not characters, and keeps neighbouring texts apart: symbol "AB" with
// name "C" writes lengths 2 and 1, while "A" with "BC" writes 1 and 2, so the two differ.
void appendPrefixed(Bytes& out, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("Token state text too long: " + std::to_string(text.size()) + " bytes");
    }
    ByteUtils::appendInt32BE(out, static_cast<int32_t>(text.size()));
    ByteUtils::appendUtf8(out, text);
}

}  // namespace

TokenState::TokenState(std::string tokenId, std::string symbol, std::string name, int32_t decimals, BigInt cap,
                       BigInt totalSupply, std::string issuer)
    : TokenState(std::move(tokenId), std::move(symbol), std::move(name), decimals, std::move(cap),
                 std::move(totalSupply), std::move(issuer), std::string()) {
    // The delegated constructor has finished by now, so bytes() sees every field set; the stored
    // hash is not part of its own preimage.
    setHash(HashUtils::doubleSha256Hex(bytes()));
}

// key(tokenId) runs in the base initializer, ahead of the move into tokenId_; base classes are
// always initialized before members.
TokenState::TokenState(std::string tokenId, std::string symbol, std::string name, int32_t decimals, BigInt cap,
                       BigInt totalSupply, std::string issuer, std::string hash)
    : State(key(tokenId), std::move(hash)),
      tokenId_(std::move(tokenId)),
      symbol_(std::move(symbol)),
      name_(std::move(name)),
      decimals_(decimals),
      cap_(std::move(cap)),
      totalSupply_(std::move(totalSupply)),
      issuer_(std::move(issuer)) {}

Bytes TokenState::bytes() const {
    return preimage(getAddress(), symbol_, name_, decimals_, cap_, totalSupply_, issuer_);
}

std::string TokenState::key(std::string_view tokenId) {
    std::string k = "token:";
    k.append(tokenId);
    return k;
}

Bytes TokenState::preimage(std::string_view address, std::string_view symbol, std::string_view name, int32_t decimals,
                           const BigInt& cap, const BigInt& totalSupply, std::string_view issuer) {
    const std::string capText = cap.str();
    const std::string supplyText = totalSupply.str();
    Bytes out;
    // 28 is six 4-byte length prefixes plus the 4 bytes of decimals. It only sizes the buffer, but
    // should follow any change to the fields below.
    out.reserve(28 + address.size() + symbol.size() + name.size() + capText.size() + supplyText.size() + issuer.size());
    // This order is part of the hash: moving a field changes the hash of each token.
    appendPrefixed(out, address);
    appendPrefixed(out, symbol);
    appendPrefixed(out, name);
    ByteUtils::appendInt32BE(out, decimals);
    appendPrefixed(out, capText);
    appendPrefixed(out, supplyText);
    appendPrefixed(out, issuer);
    return out;
}

std::string TokenState::hashOf(std::string_view address, std::string_view symbol, std::string_view name,
                               int32_t decimals, const BigInt& cap, const BigInt& totalSupply,
                               std::string_view issuer) {
    return HashUtils::doubleSha256Hex(preimage(address, symbol, name, decimals, cap, totalSupply, issuer));
}

}  // namespace velmora
