#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/entity/AppEntity.h"
#include "velmora/entity/ReceiptResult.h"
#include "velmora/util/Bytes.h"

namespace velmora {

class Block;

// The outcome of one confirmed transaction. `result` is the hex text of the encoded lines padded with zeros
// to the whole encoding buffer (at least 256 bytes); `hash` covers the transaction hash text followed by that
// result text.
class Receipt : public AppEntity {
public:
    Receipt() = default;
    // Computes the hash.
    Receipt(std::string transactionHash, std::string result);
    // Takes every value unchanged.
    Receipt(std::string transactionHash, std::string result, std::string hash,
            std::shared_ptr<const Block> block = nullptr);

    // Encodes the lines (count, then each line) and returns the hex text of the whole zero-padded buffer.
    static std::string generateResult(const std::vector<ReceiptResult>& results);

    // Decodes `result` anew on every call. DecodingException for a count or length out of bounds,
    // BufferUnderflowException for truncated bytes, NumberFormatException for a bad amount.
    std::vector<ReceiptResult> getResults() const;
    // True when no line carries an error.
    bool isSuccessful() const;
    // The preimage: the UTF-8 texts of transactionHash and result back to back.
    Bytes bytes() const;
    // The hash text of that preimage.
    static std::string hashOf(const std::string& transactionHash, const std::string& result);

    const std::string& getTransactionHash() const { return transactionHash_; }
    void setTransactionHash(std::string v) { transactionHash_ = std::move(v); }
    const std::string& getResult() const { return result_; }
    void setResult(std::string v) { result_ = std::move(v); }
    const std::string& getHash() const { return hash_; }
    void setHash(std::string v) { hash_ = std::move(v); }
    // The block holding the transaction; a main block carrying lists is linked through a copy of its header.
    const std::shared_ptr<const Block>& getBlock() const { return block_; }
    void setBlock(std::shared_ptr<const Block> block);

private:
    std::string transactionHash_;
    std::string result_;
    std::string hash_;
    std::shared_ptr<const Block> block_;
};

}  // namespace velmora
