#pragma once

#include "velmora/model/message/Message.h"

namespace velmora {

// Keeps an idle connection alive; the body is the header alone. Equal only to itself.
class HeartBeatMessage final : public Message {
public:
    HeartBeatMessage() = default;

    void read(ByteBuffer&) override {}
    void write(ByteBuffer&) const override {}

    bool operator==(const HeartBeatMessage& other) const noexcept { return this == &other; }
};

}  // namespace velmora
