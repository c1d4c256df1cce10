/*
 * Tests the message kind first and the connection's PROVEN_UID_KEY attribute second. The attribute
 * is read for each message, so the gate opens as soon as a handshake handler sets it.
 */
#include "velmora/network/handler/network/ProvenConnectionGate.h"

#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/model/message/ProofMessage.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"

namespace velmora {

namespace {

// A kind not listed here is held back until the peer has proven its key, which is also what
// happens to a newly added kind.
bool passesUnproven(const Message& message) {
    return dynamic_cast<const HeartBeatMessage*>(&message) || dynamic_cast<const GreetingMessage*>(&message) ||
           dynamic_cast<const GreetingResponseMessage*>(&message) || dynamic_cast<const ChallengeMessage*>(&message) ||
           dynamic_cast<const ProofMessage*>(&message);
}

}  // namespace

void ProvenConnectionGate::messageRead(HandlerContext& ctx, std::unique_ptr<Message> message) {
    if (passesUnproven(*message) || ctx.channel().attr(ChannelsHolder::PROVEN_UID_KEY).get()) {
        ctx.fireMessageRead(std::move(message));
    }
}

}  // namespace velmora
