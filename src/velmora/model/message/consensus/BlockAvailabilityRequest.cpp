/*
 * Reads and writes a single string, the block hash, so there is no field order to keep.
 */
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"

#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

void BlockAvailabilityRequest::read(ByteBuffer& buf) { hash_ = ByteBufferExt::readString(buf); }

void BlockAvailabilityRequest::write(ByteBuffer& buf) const { ByteBufferExt::writeString(buf, hash_); }

}  // namespace velmora
