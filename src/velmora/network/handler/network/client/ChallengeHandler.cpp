#include "velmora/network/handler/network/client/ChallengeHandler.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/model/message/ProofMessage.h"
#include "velmora/network/handler/network/HandshakeAttributes.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/util/HandshakeAuth.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("ChallengeHandler"); }

constexpr std::size_t kUidShown = 10;

}  // namespace

void ChallengeHandler::handle(HandlerContext& ctx, std::unique_ptr<ChallengeMessage> challenge) {
    Channel& channel = ctx.channel();
    const std::optional<std::string> clientNonce = channel.attr(HandshakeAttributes::CLIENT_NONCE).get();

    // A malformed uid or nonce is refused before anything is verified or signed for it. A signature text that
    // is no Base64 throws from verify and ends at the error policy.
    if (!clientNonce || !HandshakeAuth::isWellFormedUid(challenge->getUid()) ||
        !HandshakeAuth::isWellFormedNonce(challenge->getNonce()) ||
        !HandshakeAuth::verify(chainSpecHolder_.chainSpec(), *clientNonce, challenge->getSignature(),
                               challenge->getUid())) {
        logger()->warn("Server {} failed handshake authentication; closing connection", channel.remoteAddress());
        channel.close();
        return;
    }

    channel.attr(ChannelsHolder::PROVEN_UID_KEY).set(challenge->getUid());
    const std::optional<AdHocRequest> adHoc = channel.attr(ChannelsHolder::AD_HOC_KEY).get();
    channel.attr(HandshakeAttributes::CLIENT_NONCE).remove();

    if (adHoc && adHoc->target.getUid() != challenge->getUid()) {
        // The target's uid came from some peer's address list, unchecked: escaped like any peer text.
        logger()->warn("Peer {} is {}, not the {} the address book names; dropping the entry", channel.remoteAddress(),
                       challenge->getUid().substr(0, kUidShown),
                       LogText::sanitize(adHoc->target.getUid().substr(0, kUidShown)));
        addressesHolder_.removeNodeInfo(adHoc->target);
        channel.close();
        return;
    }

    channel.write(ProofMessage(
        HandshakeAuth::proof(chainSpecHolder_.chainSpec(), challenge->getNonce(), nodeKeyHolder_.getPrivateKey())));
    if (adHoc && adHoc->message) channel.write(*adHoc->message);
}

}  // namespace velmora
