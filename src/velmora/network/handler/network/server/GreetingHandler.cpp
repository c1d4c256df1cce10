/*
 * Runs the accepting side's first half of the handshake. A new connection first takes a place
 * under the handshake cap; its greeting is then checked for form, chain and identity, in that
 * order. A greeting that passes leaves a nonce and the claimed node on the channel, where
 * ProofHandler looks for them when the proof arrives. The refusals answer with a
 * GreetingResponseMessage and close the connection.
 */
#include "velmora/network/handler/network/server/GreetingHandler.h"

#include <spdlog/spdlog.h>

#include <string>

#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/network/handler/network/HandshakeAttributes.h"
#include "velmora/network/handler/network/server/InboundHandshakeCap.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/HandshakeAuth.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("GreetingHandler"); }

}  // namespace

void GreetingHandler::channelActive(HandlerContext& ctx) {
    Channel& channel = ctx.channel();
    // A place taken here goes back when ProofHandler accepts the proof or when the connection
    // closes, whichever is first.
    if (!handshakeCap_.enter(channel)) {
        logger()->debug("Too many handshakes in progress; closing {}", channel.remoteAddress());
        channel.close();
    }
    ctx.fireChannelActive();
}

void GreetingHandler::handle(HandlerContext& ctx, std::unique_ptr<GreetingMessage> greeting) {
    Channel& channel = ctx.channel();
    const std::string& ownUid = nodeKeyHolder_.getPublicKeyAsHexString();
    const std::string& host = channel.remoteHost();

    // Nothing a malformed greeting claims is worth a signature or a slot in our state.
    if (!HandshakeAuth::isWellFormedUid(greeting->getUid()) ||
        !HandshakeAuth::isWellFormedNonce(greeting->getNonce())) {
        logger()->warn("Peer {} failed handshake authentication; closing connection", channel.remoteAddress());
        // Unlike the two refusals below, this one sends an empty address set.
        channel.writeAndClose(GreetingResponseMessage(ownUid, host, {}, false, false));
        return;
    }

    // The host is the one the connection comes from; the greeting supplies just the uid and port.
    NodeInfo claimed(greeting->getUid(), NetworkAddress(host, greeting->getExternalPort()));
    const std::string& ownDigest = chainSpecHolder_.digest();
    if (greeting->getChainSpecDigest() != ownDigest) {
        // The peer's digest is text of its own choosing, so it is sanitized before it reaches the
        // log.
        logger()->warn(
            "Rejecting {} — chain-spec digest mismatch (peer {} vs local {}); different consensus rules or a "
            "different genesis",
            channel.remoteAddress(), LogText::sanitize(greeting->getChainSpecDigest()), ownDigest);
        channel.writeAndClose(GreetingResponseMessage(ownUid, host, addressesHolder_.nodeInfoSet(), false, false));
        return;
    }
    if (greeting->getUid() == ownUid) {
        logger()->debug("Rejected connection from {}", channel.remoteAddress());
        nodeProperties_.setMyself(claimed);
        channel.writeAndClose(GreetingResponseMessage(ownUid, host, addressesHolder_.nodeInfoSet(), false, false));
        return;
    }

    // Both attributes are set before the challenge is written, because ProofHandler refuses a
    // proof that finds either of them absent. The uid stays a mere claim until that proof
    // verifies.
    const std::string serverNonce = HandshakeAuth::newNonce();
    channel.attr(HandshakeAttributes::SERVER_NONCE).set(serverNonce);
    channel.attr(HandshakeAttributes::PENDING_NODE_INFO).set(std::move(claimed));
    // Two nonces are in play: we sign the peer's here, and the peer has to sign serverNonce in
    // return.
    const std::string proof =
        HandshakeAuth::proof(chainSpecHolder_.chainSpec(), greeting->getNonce(), nodeKeyHolder_.getPrivateKey());
    channel.write(ChallengeMessage(ownUid, serverNonce, proof));
}

}  // namespace velmora
