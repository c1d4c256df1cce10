#include "velmora/network/handler/network/client/GreetingResponseHandler.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/network/AddressesHolder.h"
#include "velmora/network/server/ChannelsHolder.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/property/NodeProperties.h"

namespace velmora {

namespace {

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

bool GreetingResponseHandler::isRootHost(const std::string& host) const {
    const auto roots = nodeProperties_.getRootAddresses();
    return std::any_of(roots.begin(), roots.end(), [&](const NetworkAddress& root) { return root.getHost() == host; });
}

void GreetingResponseHandler::handle(HandlerContext& ctx, std::unique_ptr<GreetingResponseMessage> response) {
    Channel& channel = ctx.channel();
    const std::string& host = channel.remoteHost();
    const std::optional<std::string> provenUid = channelsHolder_.provenUid(channel);
    const bool fromProvenKey = provenUid && *provenUid == response->getUid();

    // Only the key that proved itself on this connection may tell us our host; the setter refuses what is no
    // host name or IP literal.
    if (fromProvenKey && isRootHost(host) && !isBlank(response->getExternalHost())) {
        nodeConfigurator_.setExternalHost(response->getExternalHost());
    }

    const NodeInfo server(response->getUid(), NetworkAddress(host, channel.remotePort()));
    if (response->getAccepted() && !fromProvenKey) {
        channel.close();
        return;
    }

    addressesHolder_.addNodeInfoSet(response->getNodesInfo());
    if (response->getAccepted()) {
        channelsHolder_.addChannel(channel.shared_from_this(), server, ChannelsHolder::Origin::DIALLED);
        addressesHolder_.addNodeInfo(server);
        return;
    }
    // A refusal on a connection dialled for one message: it stays open for the answer, to the idle rule.
    if (channel.attr(ChannelsHolder::AD_HOC_KEY).get()) return;
    addressesHolder_.markRejected(server);
    channelsHolder_.remove(channel.shared_from_this());
    channel.close();
}

}  // namespace velmora
