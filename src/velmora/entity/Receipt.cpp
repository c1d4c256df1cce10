/*
 * Encodes a transaction's outcome lines as hex text, decodes them again on demand and derives the
 * receipt's hash from the two texts. generateResult produces the form that getResults reads, and
 * isSuccessful works on the decoded lines. Of the constructors only the two-argument one computes
 * the hash; the setters leave it as it was.
 */
#include "velmora/entity/Receipt.h"

#include <limits>
#include <stdexcept>

#include "velmora/entity/block/Block.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

Receipt::Receipt(std::string transactionHash, std::string result)
    : transactionHash_(std::move(transactionHash)), result_(std::move(result)) {
    // Reads the members, because the parameters have already been moved from.
    hash_ = hashOf(transactionHash_, result_);
}

std::string Receipt::hashOf(const std::string& transactionHash, const std::string& result) {
    return HashUtils::doubleSha256Hex({asBytes(transactionHash), asBytes(result)});  // of bytes(), uncopied
}

Receipt::Receipt(std::string transactionHash, std::string result, std::string hash, std::shared_ptr<const Block> block)
    : transactionHash_(std::move(transactionHash)),
      result_(std::move(result)),
      hash_(std::move(hash)),
      block_(Block::asLink(std::move(block))) {}

void Receipt::setBlock(std::shared_ptr<const Block> block) { block_ = Block::asLink(std::move(block)); }

std::string Receipt::generateResult(const std::vector<ReceiptResult>& results) {
    ByteBuffer buf(ByteBuffer::kDefaultCapacity);
    ByteBufferExt::writeList(buf, results);
    // The whole zero-filled capacity, written once at its final length.
    return ByteUtils::toHexString(buf.written(), buf.capacity());
}

std::vector<ReceiptResult> Receipt::getResults() const {
    ByteBuffer buf(ByteUtils::fromHexString(result_));
    const int32_t count = ByteBufferExt::readBoundedCollectionSize(buf, "list");
    std::vector<ReceiptResult> results;
    // Caps the reservation by the bytes left, so a large count in a short text does not claim
    // memory up front; 3 lines with 200 bytes left reserve 3.
    results.reserve(static_cast<std::size_t>(count) < buf.readableBytes() ? static_cast<std::size_t>(count)
                                                                          : buf.readableBytes());
    // Stops at the count, so the zero padding after the last line stays unread.
    for (int32_t i = 0; i < count; ++i) {
        ReceiptResult line;
        line.read(buf);
        results.push_back(std::move(line));
    }
    return results;
}

bool Receipt::isSuccessful() const {
    // An empty list counts as success, and a result that fails to decode throws instead of giving
    // false.
    for (const ReceiptResult& line : getResults()) {
        if (line.getError()) return false;
    }
    return true;
}

Bytes Receipt::bytes() const {
    Bytes out;
    out.reserve(transactionHash_.size() + result_.size());
    ByteUtils::appendUtf8(out, transactionHash_);
    ByteUtils::appendUtf8(out, result_);
    return out;
}

}  // namespace velmora
