/*
 * Keeps a running total of received bytes in a channel attribute, where code outside the pipeline
 * can read it.
 */
#include "velmora/network/transport/ByteCountingHandler.h"

#include "velmora/network/transport/Channel.h"

namespace velmora {

const AttributeKey<int64_t>& ByteCountingHandler::bytesReadKey() {
    static const AttributeKey<int64_t> key("bytesRead");
    return key;
}

int64_t ByteCountingHandler::bytesReadFrom(Channel& channel) { return channel.attr(bytesReadKey()).get().value_or(0); }

void ByteCountingHandler::bytesRead(HandlerContext& ctx, ByteSpan bytes) {
    const auto size = static_cast<int64_t>(bytes.size());
    // Reads and adds under the slot's lock; chunks of 100 and 50 bytes leave 100, then 150.
    ctx.channel().attr(bytesReadKey()).update([size](const std::optional<int64_t>& count) {
        return count.value_or(0) + size;
    });
    ctx.fireBytesRead(bytes);
}

}  // namespace velmora
