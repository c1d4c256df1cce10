#include "velmora/service/transaction/WireForm.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/DecodingException.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/util/MessageUtil.h"

namespace velmora {

namespace {

const std::string kRefusal = "Transaction cannot travel to peers: ";

// The payload, or nothing when an amount leaves the scaled range (the hash rule refuses such a record).
std::optional<Bytes> payloadOf(const UnconfirmedTransaction& uTx) {
    try {
        return uTx.payload();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first field, in preimage order and then the signed texts, whose wire form differs in what the hash or
// the signature check reads; nothing when none does.
std::optional<std::string> changedField(const UnconfirmedTransaction& sent, const UnconfirmedTransaction& got) {
    if (sent.getTimestamp() != got.getTimestamp()) return "timestamp";
    if (sent.getFee().compareTo(got.getFee()) != 0) return "fee";
    if (sent.getNonce() != got.getNonce()) return "nonce";
    if (sent.getSenderAddress() != got.getSenderAddress()) return "sender address";
    if (payloadOf(sent) != payloadOf(got)) return "payload";
    if (sent.getHash() != got.getHash()) return "hash";
    if (sent.getSignature() != got.getSignature()) return "signature";
    if (sent.getPublicKey() != got.getPublicKey()) return "public key";
    return std::nullopt;
}

// The record's message written and read back into an empty message of its kind, then converted as a peer's
// inbound handler converts it; the record takes the result's fields, its id staying.
template <class Pending, class Msg>
void throughWire(UnconfirmedTransaction& uTx, Msg (*toMessage)(const Pending&)) {
    Pending& record = static_cast<Pending&>(uTx);
    std::shared_ptr<Pending> decoded;
    try {
        ByteBuffer buffer;
        toMessage(record).write(buffer);
        Msg received;
        received.read(buffer);
        if (buffer.readableBytes() != 0) throw DecodingException("Bytes left over after the transaction's fields");
        decoded = MessageUtil::ofUnMessage(received);
    } catch (const DecodingException& e) {
        throw ValidationException(kRefusal + e.what());
    }
    if (auto field = changedField(record, *decoded)) {
        throw ValidationException(kRefusal + "its " + *field + " would change on the wire");
    }
    const int64_t id = record.getId();
    record = *decoded;
    record.setId(id);
}

}  // namespace

void WireForm::normalise(UnconfirmedTransaction& uTx) {
    switch (uTx.kind()) {
        case TransactionKind::TRANSFER:
            return throughWire<UnconfirmedTransferTx>(uTx, &MessageUtil::ofUTransferTx);
        case TransactionKind::PROMOTER:
            return throughWire<UnconfirmedPromoterTx>(uTx, &MessageUtil::ofUPromoterTx);
        case TransactionKind::EXIT_PROMOTER:
            return throughWire<UnconfirmedExitPromoterTx>(uTx, &MessageUtil::ofUExitPromoterTx);
        case TransactionKind::SLASHING:
            return throughWire<UnconfirmedSlashingTx>(uTx, &MessageUtil::ofUSlashingTx);
        case TransactionKind::TOKEN:
            return throughWire<UnconfirmedTokenTx>(uTx, &MessageUtil::ofUTokenTx);
        case TransactionKind::REWARD:
            break;
    }
    throw std::logic_error("Wrong type");
}

std::shared_ptr<MainBlock> WireForm::asReceived(const MainBlock& proposal) {
    ByteBuffer buffer;
    MessageUtil::ofPendingBlock(proposal).write(buffer);
    PendingBlockMessage received;
    received.read(buffer);
    if (buffer.readableBytes() != 0) throw DecodingException("Bytes left over after the proposal's fields");
    return MessageUtil::ofMessage(received);
}

}  // namespace velmora
