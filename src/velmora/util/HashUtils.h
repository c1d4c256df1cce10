#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/util/Bytes.h"

namespace velmora {

// Every digest of the system. Stateless; safe on any thread.
class HashUtils {
public:
    static Bytes sha256(ByteSpan data);
    static Bytes doubleSha256(ByteSpan data);
    // Original Keccak padding (domain byte 0x01), not SHA3-256.
    static Bytes keccak256(ByteSpan data);
    static Bytes ripemd160Sha256(ByteSpan data);
    // Throws std::invalid_argument on an empty key.
    static Bytes hmacSha512(ByteSpan key, ByteSpan message);
    // PBKDF2 with HMAC-SHA-512, 2048 iterations, 64 bytes; the password is taken as UTF-8 bytes.
    static Bytes pbkdf2(std::string_view passwordUtf8, ByteSpan salt);
    // Consensus merkle rule over hash texts; throws std::invalid_argument on an empty list.
    static std::string merkleRoot(const std::vector<std::string>& hashTexts);
    // Lowercase hex of doubleSha256: the ledger's hash text.
    static std::string doubleSha256Hex(ByteSpan data);
    // The same of the parts written one after the other, without joining them first.
    static std::string doubleSha256Hex(std::initializer_list<ByteSpan> parts);
};

}  // namespace velmora
