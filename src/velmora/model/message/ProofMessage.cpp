/*
 * Carries one string as the whole message body: read() replaces it, write() appends it, and hash()
 * uses the same field that equality compares.
 */
#include "velmora/model/message/ProofMessage.h"

#include <utility>

#include "velmora/ext/ByteBufferExt.h"
#include "velmora/model/message/MessageHash.h"

namespace velmora {

ProofMessage::ProofMessage(std::string signature) : signature_(std::move(signature)) {}

void ProofMessage::read(ByteBuffer& buf) { signature_ = ByteBufferExt::readString(buf); }

void ProofMessage::write(ByteBuffer& buf) const { ByteBufferExt::writeString(buf, signature_); }

std::size_t ProofMessage::hash() const { return MessageHash::of(signature_); }

}  // namespace velmora
