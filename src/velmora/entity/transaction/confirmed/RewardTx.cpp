/*
 * Encodes block rewards and computes their hash text. One static writer produces the payload bytes
 * for both a finished record and generateHash, so the two paths share a single layout. The hash
 * path puts the common head in front of that payload and hashes the whole buffer.
 */
#include "velmora/entity/transaction/confirmed/RewardTx.h"

#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"

namespace velmora {

RewardTx::RewardTx(int64_t timestamp, Decimal fee, std::string senderAddress, std::string hash, std::string signature,
                   std::string publicKey, Decimal reward, std::string recipientAddress,
                   std::shared_ptr<const MainBlock> block)
    : Transaction(timestamp, std::move(fee), std::move(senderAddress), std::move(hash), std::move(signature),
                  std::move(publicKey), std::move(block)),
      reward_(std::move(reward)),
      recipientAddress_(std::move(recipientAddress)) {}

void RewardTx::appendPayload(Bytes& out) const { writePayload(out, reward_, recipientAddress_); }

void RewardTx::writePayload(Bytes& out, const Decimal& reward, std::string_view recipientAddress) {
    ByteUtils::appendInt64BE(out, ByteUtils::toScaledLong(reward));
    ByteUtils::appendUtf8(out, recipientAddress);
}

// Static because the hash is itself a constructor argument and so has to be known first. Signature
// and public key are not parameters, so they have no effect on the result.
std::string RewardTx::generateHash(const ChainSpec& chainSpec, int64_t timestamp, const Decimal& fee,
                                   std::string_view senderAddress, const Decimal& reward,
                                   std::string_view recipientAddress, int64_t nonce) {
    Bytes out;
    // The head must precede the payload, since the hash depends on byte order.
    appendHead(out, chainSpec, timestamp, fee, nonce, senderAddress);
    writePayload(out, reward, recipientAddress);
    return HashUtils::doubleSha256Hex(out);
}

// The fee is followed by a comma too: texts 5 and 0.1 give "5,", a line break, then "0.1,".
std::string RewardTx::toString() const { return reward_.toPlainString() + ",\n" + getFee().toPlainString() + ","; }

}  // namespace velmora
