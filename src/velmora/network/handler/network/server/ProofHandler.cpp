/*
 * Completes the accepting side's handshake. It takes the nonce and claimed node that
 * GreetingHandler left on the channel and verifies the peer's signature against them. A proven
 * connection gives up its handshake place and then competes for a peer slot. If it gets one, it is
 * registered, answered, remembered and announced, in that order.
 */
#include "velmora/network/handler/network/server/ProofHandler.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/network/handler/network/HandshakeAttributes.h"
#include "velmora/network/handler/network/server/InboundHandshakeCap.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/HandshakeAuth.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("ProofHandler"); }

}  // namespace

void ProofHandler::handle(HandlerContext& ctx, std::unique_ptr<ProofMessage> proof) {
    Channel& channel = ctx.channel();
    const std::string& ownUid = nodeKeyHolder_.getPublicKeyAsHexString();
    // Both are absent when a proof arrives without an accepted greeting before it; that case is
    // refused like a bad signature, with an empty host in the answer.
    const std::optional<std::string> serverNonce = channel.attr(HandshakeAttributes::SERVER_NONCE).get();
    const std::optional<NodeInfo> claimed = channel.attr(HandshakeAttributes::PENDING_NODE_INFO).get();

    // A signature text that is no Base64 throws here and ends at the error policy, without a refusal.
    if (!serverNonce || !claimed ||
        !HandshakeAuth::verify(chainSpecHolder_.chainSpec(), *serverNonce, proof->getSignature(), claimed->getUid())) {
        logger()->warn("Peer {} failed handshake authentication; closing connection", channel.remoteAddress());
        const std::string host = claimed ? claimed->getAddress().getHost() : std::string();
        channel.writeAndClose(GreetingResponseMessage(ownUid, host, {}, false, false));
        return;
    }

    // The nonce is good for one successful proof: repeating the message finds none and is refused.
    channel.attr(HandshakeAttributes::SERVER_NONCE).remove();
    // Set before the slot check, so a proven connection that gets no slot carries its uid too.
    channel.attr(ChannelsHolder::PROVEN_UID_KEY).set(claimed->getUid());
    // The key is proven whatever the slot check decides, so the place is freed for another
    // handshake first.
    handshakeCap_.leave(channel);
    const std::string& claimedHost = claimed->getAddress().getHost();

    // With 25 allowed connections, a proof that finds 25 registered is turned down, as is one on a
    // channel already registered.
    if (channelsHolder_.size() >= nodeProperties_.getAllowedConnections() || channelsHolder_.hasChannel(channel)) {
        logger()->debug("No free peer slot for {}", channel.remoteAddress());
        channel.write(GreetingResponseMessage(ownUid, claimedHost, addressesHolder_.nodeInfoSet(), false, false));
        return;
    }

    // A second connection under an equal NodeInfo stays unregistered unless it takes the place of the registered
    // one (two nodes that dialled each other); it is answered and announced either way.
    channelsHolder_.addChannel(channel.shared_from_this(), *claimed, ChannelsHolder::Origin::ACCEPTED);
    // The address set is read before addNodeInfo() below, so this handshake has not yet added the
    // peer's own entry to it.
    channel.write(GreetingResponseMessage(ownUid, claimedHost, addressesHolder_.nodeInfoSet(), true, false));
    addressesHolder_.addNodeInfo(*claimed);
    channelsHolder_.broadcast(std::make_shared<NewClient>(*claimed));
}

}  // namespace velmora
