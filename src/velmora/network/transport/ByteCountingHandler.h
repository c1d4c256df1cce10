#pragma once

#include <cstdint>

#include "velmora/network/transport/ChannelAttribute.h"
#include "velmora/network/transport/Pipeline.h"

namespace velmora {

// Position 1's byte counter: adds the size of every raw chunk read to the connection's "bytesRead"
// attribute (made at the first read), then hands the chunk on. The connection handler builds on it.
class ByteCountingHandler : public ChannelHandler {
public:
    static const AttributeKey<int64_t>& bytesReadKey();

    // The count so far; 0 before the first read. Safe from any thread.
    static int64_t bytesReadFrom(Channel& channel);

    void bytesRead(HandlerContext& ctx, ByteSpan bytes) override;
};

}  // namespace velmora
