/*
 * Fills the node's settings from a Settings source, checks them and derives the values used at run
 * time. fromSettings() runs bind(), validate() and init() in that order: bind() copies the values
 * that are set over the defaults, validate() gathers the broken constraints into one exception,
 * and init() computes the connection limit and parses the root-node entries. init() does not check
 * for a missing peersNumber_ itself, so it relies on validate() having passed. The parsed
 * addresses sit behind a mutex that init(), getRootAddresses() and setMyself() all take, because
 * the list can still shrink after start.
 */
#include "velmora/property/NodeProperties.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "velmora/property/Settings.h"
#include "velmora/property/SettingsException.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

constexpr const char* kRecord = "NodeProperties";

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("NodeProperties"); }

std::string key(std::string_view name) { return "node." + std::string(name); }

template <typename T>
void bindValue(std::optional<T> value, std::optional<T>& field) {
    // An absent value leaves the field alone, so a code default or an earlier setter call survives
    // the binding.
    if (value) field = std::move(value);
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ",";
        out += list[i];
    }
    return out;
}

// An optional sign and decimal digits, nothing else, within 32 bits.
std::optional<int32_t> parsePort(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // std::from_chars takes a minus but no plus, so the plus is removed by hand; without this
        // check "+-5" would then read as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The end check refuses trailing characters such as "9190x"; a number beyond 32 bits, such as
    // 2147483648, is reported through ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

NodeProperties::NodeProperties()
    : rootNodes_{"localhost:9190", "localhost:9191", "localhost:9192"}, root_(std::make_unique<RootAddresses>()) {}

// The mutex and the address list live on the heap, so a move hands over just the pointer. A
// moved-from object has no root_ and must not be asked for its addresses or initialised again.
NodeProperties::NodeProperties(NodeProperties&&) noexcept = default;
NodeProperties& NodeProperties::operator=(NodeProperties&&) noexcept = default;
NodeProperties::~NodeProperties() = default;

NodeProperties NodeProperties::fromSettings(const Settings& settings) {
    NodeProperties p;
    p.bind(settings);
    p.validate();
    p.init();
    return p;
}

void NodeProperties::bind(const Settings& s) {
    // An empty value leaves a number or boolean absent, makes a text empty and a list empty.
    if (auto v = s.getList(key("root-nodes"))) rootNodes_ = std::move(*v);
    bindValue(s.getInt32(key("port")), port_);
    bindValue(s.getText(key("protocol-version")), protocolVersion_);
    bindValue(s.getInt32(key("boss-count")), bossCount_);
    bindValue(s.getInt32(key("backlog")), backlog_);
    bindValue(s.getInt32(key("max-handshakes")), maxHandshakes_);
    bindValue(s.getInt32(key("max-handshakes-per-ip")), maxHandshakesPerIp_);
    bindValue(s.getBoolean(key("keep-alive")), keepAlive_);
    bindValue(s.getInt32(key("connection-timeout")), connectionTimeout_);
    bindValue(s.getInt32(key("heart-beat-interval")), heartBeatInterval_);
    bindValue(s.getInt32(key("peers-number")), peersNumber_);
    bindValue(s.getText(key("config-path")), configPath_);
    bindValue(s.getInt64(key("explorer-interval")), explorerInterval_);
    bindValue(s.getInt64(key("expiry")), expiry_);
    bindValue(s.getInt64(key("sync-expiry")), syncExpiry_);
    bindValue(s.getInt64(key("peer-penalty")), peerPenalty_);
    // This field is a plain integer with a default, so an empty setting keeps 120000 instead of
    // making it absent.
    if (auto v = s.getInt64(key("tip-check-timeout"))) tipCheckTimeout_ = *v;
    bindValue(s.getInt32(key("sync-batch-size")), syncBatchSize_);
    // A list that is set but empty still replaces the field, and validate() then refuses it.
    if (auto v = s.getList(key("ntp-servers"))) ntpServers_ = std::move(*v);
    bindValue(s.getInt64(key("ntp-offset-threshold")), ntpOffsetThreshold_);
}

void NodeProperties::validate() const {
    std::vector<SettingsViolation> violations;
    const auto refuse = [&](std::string_view name, std::string_view field, std::optional<std::string> value,
                            std::string message) {
        const std::string k = key(name);
        // The value is masked here when its key counts as secret, before it is stored in the
        // violation.
        if (value) value = Settings::printable(k, *value);
        violations.push_back({k, kRecord, std::string(field), std::move(value), std::move(message)});
    };
    const auto present = [&](std::string_view name, std::string_view field, bool has) {
        if (!has) refuse(name, field, std::nullopt, "must not be null");
    };

    if (rootNodes_.empty()) refuse("root-nodes", "rootNodes", "", "must not be empty");
    // An empty list breaks both rules and is reported twice, once for each message.
    if (rootNodes_.empty() || rootNodes_.size() > MAX_ROOT_NODES)
        refuse("root-nodes", "rootNodes", joined(rootNodes_), "size must be between 1 and 21");
    present("port", "port", port_.has_value());
    present("protocol-version", "protocolVersion", protocolVersion_.has_value());
    present("boss-count", "bossCount", bossCount_.has_value());
    present("backlog", "backlog", backlog_.has_value());
    present("keep-alive", "keepAlive", keepAlive_.has_value());
    present("connection-timeout", "connectionTimeout", connectionTimeout_.has_value());
    present("heart-beat-interval", "heartBeatInterval", heartBeatInterval_.has_value());
    present("peers-number", "peersNumber", peersNumber_.has_value());
    // The range is tested just when a value exists, so a missing setting yields one violation and
    // not two.
    if (peersNumber_ && *peersNumber_ < 2)
        refuse("peers-number", "peersNumber", std::to_string(*peersNumber_), "must be greater than or equal to 2");
    present("config-path", "configPath", configPath_.has_value());
    present("explorer-interval", "explorerInterval", explorerInterval_.has_value());
    present("expiry", "expiry", expiry_.has_value());
    if (expiry_ && *expiry_ > 10000)
        refuse("expiry", "expiry", std::to_string(*expiry_), "must be less than or equal to 10000");
    present("sync-expiry", "syncExpiry", syncExpiry_.has_value());
    if (syncExpiry_ && *syncExpiry_ < 1000)
        refuse("sync-expiry", "syncExpiry", std::to_string(*syncExpiry_), "must be greater than or equal to 1000");
    present("peer-penalty", "peerPenalty", peerPenalty_.has_value());
    if (tipCheckTimeout_ < 10000)
        refuse("tip-check-timeout", "tipCheckTimeout", std::to_string(tipCheckTimeout_),
               "must be greater than or equal to 10000");
    present("sync-batch-size", "syncBatchSize", syncBatchSize_.has_value());
    if (ntpServers_.empty()) refuse("ntp-servers", "ntpServers", "", "must not be empty");
    present("ntp-offset-threshold", "ntpOffsetThreshold", ntpOffsetThreshold_.has_value());

    // Thrown after the last check, so one failed start names all the broken settings together.
    if (!violations.empty()) throw SettingsException(std::move(violations));
}

void NodeProperties::init() {
    // 32-bit like the setting; a huge peers-number saturates rather than wrapping negative.
    const int64_t allowed = 2 * static_cast<int64_t>(peersNumber_.value()) + 1;
    // A peersNumber of 20 gives 41; 2147483647 gives 4294967295 in 64 bits, which is clamped to
    // 2147483647.
    allowedConnections_ = static_cast<int32_t>(
        std::clamp<int64_t>(allowed, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));

    // Collected locally and stored at the end, so a malformed entry that throws leaves the
    // previous addresses in place.
    std::vector<NetworkAddress> addresses;
    std::size_t index = 0;
    for (const std::string& entry : rootNodes_) {
        // Counts from 1 and includes skipped entries, so the number in a message matches the
        // position in the configured list.
        ++index;
        const std::string where = "entry #" + std::to_string(index) + " \"" + entry + "\" of node.root-nodes";
        // host:port split at every colon: the host is the first piece, the port the second, further pieces are
        // ignored. An IPv6 host is written in brackets, "[v6]:port", since its own colons would split it.
        std::string host;
        std::string_view portText;
        if (!entry.empty() && entry.front() == '[') {
            const std::size_t close = entry.find(']');
            if (close == std::string::npos || close + 1 >= entry.size() || entry[close + 1] != ':')
                throw SettingsException("Invalid " + where + ": expected [host]:port");
            // For "[::1]:9190" close is 4, so the host is the three characters "::1" and the port
            // text starts at index 6.
            host = entry.substr(1, close - 1);
            portText = std::string_view(entry).substr(close + 2);
        } else {
            const std::size_t colon = entry.find(':');
            if (colon == std::string::npos) throw SettingsException("Invalid " + where + ": expected host:port");
            host = entry.substr(0, colon);
            portText = std::string_view(entry).substr(colon + 1);
        }
        // Without a further colon find() gives npos, and substr() then keeps the whole port text.
        portText = portText.substr(0, portText.find(':'));
        const std::optional<int32_t> port = parsePort(portText);
        if (!port) throw SettingsException("Invalid " + where + ": the port is not a 32-bit decimal integer");
        if (!NetworkAddress::isValidPort(*port)) {
            logger()->warn("Skipping {}: port {} is outside 1-65535", where, *port);
            // A readable port outside the range costs just this entry, so the resulting list may
            // be shorter than rootNodes_, or even empty.
            continue;
        }
        NetworkAddress address(host, *port);
        // Keeps the first of equal addresses, and with it the configured order.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::move(address));
    }
    const LockGuard lock(root_->mutex);
    root_->addresses = std::move(addresses);
}

std::vector<NetworkAddress> NodeProperties::getRootAddresses() const {
    const LockGuard lock(root_->mutex);
    // The copy is made while the lock is held, so callers can iterate over it without locking.
    return root_->addresses;
}

void NodeProperties::setMyself(const NodeInfo& nodeInfo) {
    const LockGuard lock(root_->mutex);
    auto& list = root_->addresses;
    // Removing an address that is not in the list changes nothing, so repeated calls do no harm. A
    // later init() would rebuild the list from rootNodes_.
    list.erase(std::remove(list.begin(), list.end(), nodeInfo.getAddress()), list.end());
}

}  // namespace velmora
