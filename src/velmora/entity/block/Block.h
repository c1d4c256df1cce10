#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/entity/AppEntity.h"
#include "velmora/entity/block/BlockKind.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// A block of either kind. Preimage: timestamp and height (signed 64-bit big-endian), then the UTF-8 texts
// of previousHash and publicKey (hex texts, not their bytes), then the kind's payload; no prefixes or
// separators. The hash is the hex double SHA-256 of it; a main block's signature covers the 32 bytes the
// hash text spells.
class Block : public AppEntity {
public:
    ~Block() override = default;

    virtual BlockKind kind() const = 0;
    // The kind's part of the preimage.
    virtual Bytes payload() const = 0;
    // The preimage, a new array on every call.
    Bytes bytes() const;

    static Bytes preimage(int64_t timestamp, int64_t height, std::string_view previousHash, std::string_view publicKey,
                          ByteSpan payload);
    static std::string generateHash(int64_t timestamp, int64_t height, std::string_view previousHash,
                                    std::string_view publicKey, ByteSpan payload);

    int64_t getTimestamp() const { return timestamp_; }
    void setTimestamp(int64_t v) { timestamp_ = v; }
    int64_t getHeight() const { return height_; }
    void setHeight(int64_t v) { height_ = v; }
    const std::string& getPreviousHash() const { return previousHash_; }
    void setPreviousHash(std::string v) { previousHash_ = std::move(v); }
    const std::string& getHash() const { return hash_; }
    void setHash(std::string v) { hash_ = std::move(v); }
    const std::string& getSignature() const { return signature_; }
    void setSignature(std::string v) { signature_ = std::move(v); }
    const std::string& getPublicKey() const { return publicKey_; }
    void setPublicKey(std::string v) { publicKey_ = std::move(v); }

    // The form in which records link to this block: the block itself, or, when it carries transactions,
    // states or receipts, a copy of its stored fields only, so that a block and the records linking to it
    // never own each other.
    static std::shared_ptr<const Block> asLink(std::shared_ptr<const Block> block);

protected:
    Block() = default;
    Block(int64_t timestamp, int64_t height, std::string previousHash, std::string hash, std::string signature,
          std::string publicKey);
    Block(const Block&) = default;
    Block(Block&&) = default;
    Block& operator=(const Block&) = default;
    Block& operator=(Block&&) = default;

private:
    int64_t timestamp_ = 0;
    int64_t height_ = 0;
    std::string previousHash_;
    std::string hash_;
    std::string signature_;
    std::string publicKey_;
};

}  // namespace velmora
