#pragma once

namespace velmora {

class NodeServer;

// Published once per process, after the peer-to-peer port is bound; it starts the connection loop.
struct ServerReadyEvent {
    const NodeServer* source;
};

}  // namespace velmora
