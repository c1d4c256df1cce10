/*
 * Counts connections that are still in their handshake, in total and per remote host. enter()
 * checks both limits, counts the connection and ties a Place to it; the Place gives the count back
 * through leave() or the close listener. The counts live in a shared Places object, so a listener
 * that fires after the cap is destroyed still has valid state to update.
 */
#include "velmora/network/handler/network/server/InboundHandshakeCap.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "velmora/network/transport/Channel.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/Mutex.h"

namespace velmora {

struct InboundHandshakeCap::Places {
    explicit Places(Limits l) : limits(l) {}

    const Limits limits;
    mutable Mutex mutex;
    int64_t total GUARDED_BY(mutex) = 0;
    std::unordered_map<std::string, int64_t> byHost GUARDED_BY(mutex);  // no zero counts kept

    // Lowers the total unconditionally, so it must run once per successful enter(); Place sees to
    // that.
    void free(const std::string& host) {
        LockGuard lock(mutex);
        --total;
        auto it = byHost.find(host);
        // Dropping a host whose count falls from 1 to 0 keeps the map no larger than the set of
        // hosts holding places.
        if (it != byHost.end() && --it->second <= 0) byHost.erase(it);
    }
};

// One connection's place; given back once, by whichever comes first of the proof and the close.
class InboundHandshakeCap::Place {
public:
    Place(std::shared_ptr<Places> places, std::string host) : places_(std::move(places)), host_(std::move(host)) {}

    void release() {
        // The exchange yields true for the first caller alone, so a proof and a close that race
        // cannot free the place twice.
        if (!held_.exchange(false)) return;
        places_->free(host_);
    }

private:
    std::shared_ptr<Places> places_;
    std::string host_;
    std::atomic<bool> held_{true};
};

namespace {

const AttributeKey<std::shared_ptr<InboundHandshakeCap::Place>>& placeKey() {
    static const AttributeKey<std::shared_ptr<InboundHandshakeCap::Place>> key{"inboundHandshakePlace"};
    return key;
}

}  // namespace

// A setting that is absent, zero or negative falls back to the default. With 25 allowed
// connections and neither setting given, the limits are 100 overall and 16 per host.
InboundHandshakeCap::Limits InboundHandshakeCap::Limits::defaults(const NodeProperties& properties) {
    const int64_t overall = properties.getMaxHandshakes().value_or(0) > 0
                                ? *properties.getMaxHandshakes()
                                : 4 * static_cast<int64_t>(properties.getAllowedConnections());
    const int64_t perHost =
        properties.getMaxHandshakesPerIp().value_or(0) > 0 ? *properties.getMaxHandshakesPerIp() : kPerHost;
    return Limits{overall, perHost};
}

InboundHandshakeCap::InboundHandshakeCap(Limits limits) : places_(std::make_shared<Places>(limits)) {}

InboundHandshakeCap::~InboundHandshakeCap() = default;

bool InboundHandshakeCap::enter(Channel& channel) {
    const std::string& host = channel.remoteHost();
    {
        LockGuard lock(places_->mutex);
        auto it = places_->byHost.find(host);
        const int64_t fromHost = it == places_->byHost.end() ? 0 : it->second;
        // Checking and counting under one lock keeps two arrivals from both taking the last place.
        // A refusal returns before the map is written, so it leaves no entry for the host.
        if (places_->total >= places_->limits.overall || fromHost >= places_->limits.perHost) return false;
        ++places_->total;
        ++places_->byHost[host];
    }
    // Done after the lock is released: the listener may run at once, and releasing the place locks
    // the same mutex.
    auto place = std::make_shared<Place>(places_, host);
    channel.attr(placeKey()).set(place);
    // The listener holds the place, not the channel: no cycle, and it runs at once if the close came first.
    channel.addCloseListener([place] { place->release(); });
    return true;
}

void InboundHandshakeCap::leave(Channel& channel) {
    if (auto place = channel.attr(placeKey()).getAndRemove()) (*place)->release();
}

int64_t InboundHandshakeCap::inHandshake() const {
    LockGuard lock(places_->mutex);
    return places_->total;
}

int64_t InboundHandshakeCap::inHandshakeFrom(const std::string& host) const {
    LockGuard lock(places_->mutex);
    auto it = places_->byHost.find(host);
    return it == places_->byHost.end() ? 0 : it->second;
}

}  // namespace velmora
