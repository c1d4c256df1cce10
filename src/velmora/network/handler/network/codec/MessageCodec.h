#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "velmora/ext/DecodingException.h"
#include "velmora/network/handler/network/codec/FrameDecoder.h"
#include "velmora/network/handler/network/codec/MessageDecoder.h"
#include "velmora/network/handler/network/codec/MessageEncoder.h"
#include "velmora/util/Bytes.h"

namespace velmora {

class Message;

// One connection's codec: its own frame and message decoder and the shared encoder. Runs on the
// connection's network thread only.
class MessageCodec {
public:
    // What one chunk of received bytes yields: the messages completed, in order, and then at most one
    // error. After an error the codec takes no more input and the connection is to be closed.
    struct Received {
        std::vector<std::unique_ptr<Message>> messages;
        std::optional<DecodingException> error;
    };

    MessageCodec(MessageDecoder decoder, std::shared_ptr<const MessageEncoder> encoder);

    Received receive(ByteSpan chunk);

    // Decodes one frame body (its length field already stripped) for a pipeline that cuts frames itself.
    // Throws DecodingException; the messages completed before the fault are in `out` by then.
    void decode(ByteBuffer& body, std::vector<std::unique_ptr<Message>>& out) const { decoder_.decode(body, out); }

    // The frame for one message; EncodingException when it cannot be sent (nothing partial is produced).
    Bytes encode(const Message& message) const;

    bool failed() const noexcept { return frames_.failed(); }

private:
    MessageDecoder decoder_;
    std::shared_ptr<const MessageEncoder> encoder_;
    FrameDecoder frames_;
};

}  // namespace velmora
