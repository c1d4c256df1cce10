#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

class ChainSpec;

// The proof of key ownership that both sides of a new peer connection give: a signature by the node key over
// a digest binding the other side's nonce to the network id. The digest binds nothing of the connection
// itself, so a proof shows who holds the key, not who is at the other end. Stateless; safe on any thread.
class HandshakeAuth {
public:
    HandshakeAuth() = delete;

    // Opens every handshake digest; nodes with another tag cannot prove themselves to each other.
    static constexpr std::string_view DOMAIN_TAG = "velmora-handshake-v01";
    static constexpr std::size_t NONCE_BYTES = 32;

    // Connection attributes that hold the handshake's state between its messages.
    static constexpr std::string_view CLIENT_NONCE = "handshakeClientNonce";
    static constexpr std::string_view SERVER_NONCE = "handshakeServerNonce";
    static constexpr std::string_view PENDING_NODE_INFO = "handshakePendingNodeInfo";

    // 32 bytes of the platform's secure generator as 64 lowercase hex characters; std::runtime_error when
    // the generator cannot deliver.
    static std::string newNonce();
    // Double SHA-256 of the tag, the network id (UTF-8) and the nonce bytes (hex read leniently).
    static Bytes digest(const ChainSpec& chainSpec, std::string_view nonceHex);
    // The node's signature of the digest (Base64 of DER, deterministic); errors as SignatureUtils::sign.
    static std::string proof(const ChainSpec& chainSpec, std::string_view nonceHex, ByteSpan privateKey);
    // Whether `signature` proves the nonce for the compressed public key in hex. std::invalid_argument when
    // the signature is not Base64; a key or DER that does not parse answers false.
    static bool verify(const ChainSpec& chainSpec, std::string_view nonceHex, std::string_view signature,
                       std::string_view publicKeyHex);

    // What a peer may claim before it is heard out: a compressed public key as 66 lowercase hex characters
    // beginning "02" or "03", and a nonce of 64 hex characters (either case).
    static bool isWellFormedUid(std::string_view uid) noexcept;
    static bool isWellFormedNonce(std::string_view nonceHex) noexcept;
};

}  // namespace velmora
