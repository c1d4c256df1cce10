/*
 * Carries a main block's contents between memory and a ByteBuffer, and gives that content value
 * equality and a matching hash code. Decoding and encoding run through the BlockMessage header
 * first and then this class's own fields, so read and write have to name the same fields in the
 * same order. The two collecting methods flatten several typed lists into one vector of base-class
 * pointers that borrow from this object. Comparison and hashing cover one shared set of fields, so
 * a field added to the block has to be added in read, write, equals and hash together.
 */
#include "velmora/model/message/BaseMainBlockMessage.h"

#include <typeinfo>
#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

namespace {

// Folds the element hashes into one value, in list order. The seed is 1, so an empty list yields
// 1, and that 1 is still mixed into the block's hash code. Each element type needs a hash() method
// of its own.
template <class T>
std::size_t listHash(const std::vector<T>& list) {
    std::size_t h = 1;
    for (const T& element : list) MessageHash::mix(h, element.hash());
    return h;
}

}  // namespace

// The strings and lists are taken by value and moved into place, so a caller that passes
// temporaries or moved arguments avoids copying the lists. Nothing is computed or checked here:
// the hash, the signature and the three merkle roots are stored just as given, even if they do not
// match the lists.
BaseMainBlockMessage::BaseMainBlockMessage(
    int64_t height, std::string previousHash, int64_t timestamp, std::string hash, std::string signature,
    std::string publicKey, std::string transactionMerkleHash, std::string stateMerkleHash,
    std::string receiptMerkleHash, std::vector<RewardTransactionMessage> rewardTransactions,
    std::vector<PromoterTransactionMessage> promoterTransactionMessages,
    std::vector<ExitPromoterTransactionMessage> exitPromoterTransactions,
    std::vector<TransferTransactionMessage> transferTransactions,
    std::vector<SlashingTransactionMessage> slashingTransactions,
    std::vector<PromoterStateMessage> promoterStateMessages, std::vector<AccountStateMessage> accountStates,
    std::vector<ReceiptMessage> receipts, std::vector<TokenTransactionMessage> tokenTransactions,
    std::vector<TokenStateMessage> tokenStateMessages)
    : BlockMessage(height, std::move(previousHash), timestamp, std::move(hash), std::move(signature),
                   std::move(publicKey)),
      transactionMerkleHash_(std::move(transactionMerkleHash)),
      stateMerkleHash_(std::move(stateMerkleHash)),
      receiptMerkleHash_(std::move(receiptMerkleHash)),
      rewardTransactions_(std::move(rewardTransactions)),
      promoterTransactionMessages_(std::move(promoterTransactionMessages)),
      exitPromoterTransactions_(std::move(exitPromoterTransactions)),
      transferTransactions_(std::move(transferTransactions)),
      slashingTransactions_(std::move(slashingTransactions)),
      promoterStateMessages_(std::move(promoterStateMessages)),
      accountStates_(std::move(accountStates)),
      receipts_(std::move(receipts)),
      tokenTransactions_(std::move(tokenTransactions)),
      tokenStateMessages_(std::move(tokenStateMessages)) {}

// Replaces every field of the block, so an instance can be reused for another decode. Fields are
// assigned one at a time as they are decoded, so if a call throws part way, the earlier fields
// hold new values and the later ones keep their old ones.
void BaseMainBlockMessage::read(ByteBuffer& buf) {
    // The header has to be consumed first, because it leaves the buffer positioned at the
    // transaction merkle root.
    BlockMessage::read(buf);
    transactionMerkleHash_ = ByteBufferExt::readString(buf);
    stateMerkleHash_ = ByteBufferExt::readString(buf);
    receiptMerkleHash_ = ByteBufferExt::readString(buf);
    // No type tag is read before a list. Position alone decides which element type is decoded, so
    // swapping two of these lines would parse one kind's bytes as another's.
    rewardTransactions_ = ByteBufferExt::readList<RewardTransactionMessage>(buf);
    promoterTransactionMessages_ = ByteBufferExt::readList<PromoterTransactionMessage>(buf);
    exitPromoterTransactions_ = ByteBufferExt::readList<ExitPromoterTransactionMessage>(buf);
    transferTransactions_ = ByteBufferExt::readList<TransferTransactionMessage>(buf);
    slashingTransactions_ = ByteBufferExt::readList<SlashingTransactionMessage>(buf);
    promoterStateMessages_ = ByteBufferExt::readList<PromoterStateMessage>(buf);
    accountStates_ = ByteBufferExt::readList<AccountStateMessage>(buf);
    receipts_ = ByteBufferExt::readList<ReceiptMessage>(buf);
    tokenTransactions_ = ByteBufferExt::readList<TokenTransactionMessage>(buf);
    tokenStateMessages_ = ByteBufferExt::readList<TokenStateMessage>(buf);
}

// Mirrors read step for step. All ten lists are passed to the buffer even when empty, since the
// reader expects a list at each position.
void BaseMainBlockMessage::write(ByteBuffer& buf) const {
    BlockMessage::write(buf);
    ByteBufferExt::writeString(buf, transactionMerkleHash_);
    ByteBufferExt::writeString(buf, stateMerkleHash_);
    ByteBufferExt::writeString(buf, receiptMerkleHash_);
    ByteBufferExt::writeList(buf, rewardTransactions_);
    ByteBufferExt::writeList(buf, promoterTransactionMessages_);
    ByteBufferExt::writeList(buf, exitPromoterTransactions_);
    ByteBufferExt::writeList(buf, transferTransactions_);
    ByteBufferExt::writeList(buf, slashingTransactions_);
    ByteBufferExt::writeList(buf, promoterStateMessages_);
    ByteBufferExt::writeList(buf, accountStates_);
    ByteBufferExt::writeList(buf, receipts_);
    ByteBufferExt::writeList(buf, tokenTransactions_);
    ByteBufferExt::writeList(buf, tokenStateMessages_);
}

// Builds a flat view without copying any transaction. The pointers refer to elements stored in
// this block's own lists, so they are usable only while the block lives and those lists are not
// replaced through a setter or by read.
std::vector<const TransactionMessage*> BaseMainBlockMessage::getAllTransactions() const {
    std::vector<const TransactionMessage*> out;
    // Reserving the summed size up front means the vector allocates once. With 2 transfers, 1
    // reward and the other lists empty it reserves 3 slots and returns transfer 0, transfer 1,
    // reward 0.
    out.reserve(promoterTransactionMessages_.size() + exitPromoterTransactions_.size() + transferTransactions_.size() +
                slashingTransactions_.size() + tokenTransactions_.size() + rewardTransactions_.size());
    for (const auto& m : promoterTransactionMessages_) out.push_back(&m);
    for (const auto& m : exitPromoterTransactions_) out.push_back(&m);
    for (const auto& m : transferTransactions_) out.push_back(&m);
    for (const auto& m : slashingTransactions_) out.push_back(&m);
    for (const auto& m : tokenTransactions_) out.push_back(&m);
    // Rewards go last here although they are the first list on the wire, so positions in this
    // result do not follow the encoded order.
    for (const auto& m : rewardTransactions_) out.push_back(&m);
    return out;
}

// Works like getAllTransactions and has the same pointer lifetime. Receipts appear in neither
// result and have to be fetched through getReceipts.
std::vector<const StateMessage*> BaseMainBlockMessage::getAllStates() const {
    std::vector<const StateMessage*> out;
    out.reserve(promoterStateMessages_.size() + accountStates_.size() + tokenStateMessages_.size());
    for (const auto& m : promoterStateMessages_) out.push_back(&m);
    for (const auto& m : accountStates_) out.push_back(&m);
    for (const auto& m : tokenStateMessages_) out.push_back(&m);
    return out;
}

bool BaseMainBlockMessage::equals(const BaseMainBlockMessage& other) const {
    if (this == &other) return true;
    // typeid compares the dynamic types, so blocks of two different derived kinds are unequal even
    // when all their fields match.
    if (typeid(*this) != typeid(other)) return false;
    // The chain stops at the first difference, and the short header values come before most lists,
    // so blocks with different hashes are told apart without walking the lists.
    return getHash() == other.getHash() && getTimestamp() == other.getTimestamp() &&
           getSignature() == other.getSignature() && getPublicKey() == other.getPublicKey() &&
           getHeight() == other.getHeight() && getPreviousHash() == other.getPreviousHash() &&
           rewardTransactions_ == other.rewardTransactions_ && transactionMerkleHash_ == other.transactionMerkleHash_ &&
           stateMerkleHash_ == other.stateMerkleHash_ && receiptMerkleHash_ == other.receiptMerkleHash_ &&
           promoterTransactionMessages_ == other.promoterTransactionMessages_ &&
           exitPromoterTransactions_ == other.exitPromoterTransactions_ &&
           transferTransactions_ == other.transferTransactions_ &&
           slashingTransactions_ == other.slashingTransactions_ &&
           promoterStateMessages_ == other.promoterStateMessages_ && accountStates_ == other.accountStates_ &&
           receipts_ == other.receipts_ && tokenTransactions_ == other.tokenTransactions_ &&
           tokenStateMessages_ == other.tokenStateMessages_;
}

// Computes the in-memory hash code, which is separate from the block hash string returned by
// getHash. It draws on the same nineteen fields as equals, so equal blocks get equal codes. The
// dynamic type is not mixed in: two kinds with identical fields share a code and are separated
// only by equals.
std::size_t BaseMainBlockMessage::hash() const {
    std::size_t h = MessageHash::of(getHash());
    MessageHash::mix(h, MessageHash::of(getTimestamp()));
    MessageHash::mix(h, MessageHash::of(getSignature()));
    MessageHash::mix(h, MessageHash::of(getPublicKey()));
    MessageHash::mix(h, MessageHash::of(getHeight()));
    MessageHash::mix(h, MessageHash::of(getPreviousHash()));
    MessageHash::mix(h, listHash(rewardTransactions_));
    MessageHash::mix(h, MessageHash::of(transactionMerkleHash_));
    MessageHash::mix(h, MessageHash::of(stateMerkleHash_));
    MessageHash::mix(h, MessageHash::of(receiptMerkleHash_));
    MessageHash::mix(h, listHash(promoterTransactionMessages_));
    MessageHash::mix(h, listHash(exitPromoterTransactions_));
    MessageHash::mix(h, listHash(transferTransactions_));
    MessageHash::mix(h, listHash(slashingTransactions_));
    MessageHash::mix(h, listHash(promoterStateMessages_));
    MessageHash::mix(h, listHash(accountStates_));
    MessageHash::mix(h, listHash(receipts_));
    MessageHash::mix(h, listHash(tokenTransactions_));
    MessageHash::mix(h, listHash(tokenStateMessages_));
    return h;
}

}  // namespace velmora
