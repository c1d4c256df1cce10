#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

class Channel;
class NodeProperties;

// Bounds the accepted connections that have not yet proven a key: overall and per remote IP, so that one host
// cannot hold every handshake place while its handshakes stall until the idle rule closes them. A connection
// holds its place from its arrival until its proof verifies or it closes. Safe for concurrent use.
class InboundHandshakeCap {
public:
    struct Limits {
        int64_t overall;
        int64_t perHost;

        static constexpr int64_t kPerHost = 16;
        // node.max-handshakes and node.max-handshakes-per-ip when set above 0; otherwise four times the allowed
        // peer connections overall and 16 per remote IP.
        static Limits defaults(const NodeProperties& properties);
    };

    explicit InboundHandshakeCap(Limits limits);
    ~InboundHandshakeCap();
    InboundHandshakeCap(const InboundHandshakeCap&) = delete;
    InboundHandshakeCap& operator=(const InboundHandshakeCap&) = delete;

    // Takes a place for a new connection, freed again when it closes; false when the cap is reached (the
    // caller closes it).
    bool enter(Channel& channel);
    // The connection's handshake is over: its place goes back. Idempotent; a connection without a place is
    // ignored.
    void leave(Channel& channel);

    int64_t inHandshake() const;
    int64_t inHandshakeFrom(const std::string& host) const;

    // Opaque outside the implementation.
    struct Places;
    class Place;

private:
    std::shared_ptr<Places> places_;  // shared with the close listeners of the connections that hold a place
};

}  // namespace velmora
