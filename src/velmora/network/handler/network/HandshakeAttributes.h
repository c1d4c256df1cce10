#pragma once

#include <string>

#include "velmora/model/network/NodeInfo.h"
#include "velmora/network/transport/ChannelAttribute.h"
#include "velmora/util/HandshakeAuth.h"

namespace velmora {

// The connection slots that carry the handshake between its messages, under the names HandshakeAuth gives
// them. The registry writes the client nonce with the same name and type when it greets.
class HandshakeAttributes {
public:
    HandshakeAttributes() = delete;

    // Dialling side: the nonce of our greeting, until the peer's challenge has been verified.
    static inline const AttributeKey<std::string> CLIENT_NONCE{std::string(HandshakeAuth::CLIENT_NONCE)};
    // Accepting side: the nonce of our challenge, until the peer's proof has been verified.
    static inline const AttributeKey<std::string> SERVER_NONCE{std::string(HandshakeAuth::SERVER_NONCE)};
    // Accepting side: who the greeting claimed to be (uid, remote host, its listening port).
    static inline const AttributeKey<NodeInfo> PENDING_NODE_INFO{std::string(HandshakeAuth::PENDING_NODE_INFO)};
};

}  // namespace velmora
