/*
 * Holds the node's identity record and turns it into JSON text and back. Writing pairs a fixed
 * list of ten keys with the field values by position; reading checks each member against the same
 * list before storing it, so the two directions must change together. Reading fills a fresh record
 * and returns it only when every member was accepted; any refusal leaves as std::invalid_argument.
 * Nullable fields keep null apart from the empty text in equality, hashing and JSON.
 */
#include "velmora/component/core/NodeConfig.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <vector>

#include "velmora/util/Json.h"

namespace velmora {

namespace {

// The order here is the order in the written file, and toJson() lists its values in the same
// order. The views point at string literals, so copies of them stay valid.
constexpr std::array<std::string_view, 10> kKeys = {
    "externalPort",   "externalHost",    "secret",           "mode",          "walletSeedPhrase", "nodePublicKey",
    "nodePrivateKey", "walletPublicKey", "walletPrivateKey", "walletAddress",
};

// Mixing the shifted seed back in makes the result depend on the order of the calls, so equal
// texts in two different fields do not simply cancel out as they would with a plain XOR.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashOf(const std::optional<std::string>& v) {
    return v ? std::hash<std::string>{}(*v) : std::size_t{0x5bd1e995};
}

std::string showOptional(const std::optional<std::string>& v) { return v ? *v : "null"; }

// Null becomes the bare JSON literal, while a field holding the four letters null is written in
// quotes, so nullableText() can tell them apart on reading.
std::string jsonText(const std::optional<std::string>& v) { return v ? Json::quote(*v) : "null"; }

// A key worth naming in an error: short printable ASCII; anything else is not echoed.
std::string nameOf(std::string_view key) {
    // The lower bound also shuts out the space, so a key such as "my key" is reported as
    // (unprintable). Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
    const bool printable = !key.empty() && key.size() <= 64 &&
                           std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7f; });
    return printable ? "\"" + std::string(key) + "\"" : "(unprintable)";
}

std::string requiredText(const Json& value, std::string_view key) {
    if (!value.isString()) throw std::invalid_argument("key \"" + std::string(key) + "\" must be a JSON string");
    return value.asString();
}

std::optional<std::string> nullableText(const Json& value, std::string_view key) {
    if (value.isNull()) return std::nullopt;
    if (!value.isString())
        throw std::invalid_argument("key \"" + std::string(key) + "\" must be a JSON string or null");
    return value.asString();
}

}  // namespace

// The optionals start as present but empty rather than null, so a new file shows "" for them.
NodeConfig::NodeConfig(int32_t externalPort)
    : externalPort_(externalPort),
      walletSeedPhrase_(""),
      nodePublicKey_(""),
      nodePrivateKey_(""),
      walletPublicKey_(""),
      walletPrivateKey_(""),
      walletAddress_("") {}

std::size_t NodeConfig::hash() const noexcept {
    std::size_t seed = std::hash<int32_t>{}(externalPort_);
    combine(seed, std::hash<std::string>{}(externalHost_));
    combine(seed, std::hash<std::string>{}(secret_));
    combine(seed, std::hash<int>{}(mode_.toByte()));
    combine(seed, hashOf(walletSeedPhrase_));
    combine(seed, hashOf(nodePublicKey_));
    combine(seed, hashOf(nodePrivateKey_));
    combine(seed, hashOf(walletPublicKey_));
    combine(seed, hashOf(walletPrivateKey_));
    combine(seed, hashOf(walletAddress_));
    return seed;
}

std::string NodeConfig::toString() const {
    return "NodeConfig(externalPort=" + std::to_string(externalPort_) + ", externalHost=" + externalHost_ +
           ", mode=" + std::string(mode_.name()) + ", nodePublicKey=" + showOptional(nodePublicKey_) +
           ", walletPublicKey=" + showOptional(walletPublicKey_) + ", walletAddress=" + showOptional(walletAddress_) +
           ")";
}

std::string NodeConfig::toJson() const {
    // The shared length of ten only guards the count: two values swapped here would still compile
    // and end up under each other's keys.
    const std::array<std::string, 10> values = {
        std::to_string(externalPort_), Json::quote(externalHost_),  Json::quote(secret_),
        Json::quote(mode_.name()),     jsonText(walletSeedPhrase_), jsonText(nodePublicKey_),
        jsonText(nodePrivateKey_),     jsonText(walletPublicKey_),  jsonText(walletPrivateKey_),
        jsonText(walletAddress_),
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        out += "  \"";
        out += kKeys[i];
        out += "\" : ";
        out += values[i];
        // The last key, at index 9, gets no comma, because 9 + 1 is not below 10.
        out += i + 1 < kKeys.size() ? ",\n" : "\n";
    }
    out += "}";
    return out;
}

NodeConfig NodeConfig::fromJson(std::string_view text) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const JsonException& e) {
        throw std::invalid_argument(std::string("not a JSON object: ") + e.what());
    }
    if (!root.isObject()) throw std::invalid_argument("not a JSON object");
    // Keys the text leaves out keep what this constructor sets.
    NodeConfig config(0);
    std::vector<std::string_view> seen;
    for (const Json::Member& member : root.asObject()) {
        const std::string& key = member.first;
        const Json& value = member.second;
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end())
            throw std::invalid_argument("unknown key " + nameOf(key));
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            throw std::invalid_argument("key " + nameOf(key) + " appears twice");
        // Stores the view from kKeys, not one into the parsed member. The search cannot fail here,
        // as unknown keys were refused above.
        seen.push_back(*std::find(kKeys.begin(), kKeys.end(), key));

        if (key == "externalPort") {
            int64_t port = 0;
            bool integral = value.isNumber();
            if (integral) {
                try {
                    // A number that asInt64() refuses is reported in the same way as a value that
                    // is no number at all.
                    port = value.asInt64();
                } catch (const JsonException&) {
                    integral = false;
                }
            }
            if (!integral) throw std::invalid_argument("key \"externalPort\" must be a JSON integer");
            // Checked before the cast, which would otherwise change the value silently: 2147483648
            // is refused here. 70000 passes, since the port range is left to
            // NodeConfigurator::init().
            if (port < std::numeric_limits<int32_t>::min() || port > std::numeric_limits<int32_t>::max())
                throw std::invalid_argument("key \"externalPort\" must be a 32-bit integer");
            config.externalPort_ = static_cast<int32_t>(port);
        } else if (key == "externalHost") {
            config.externalHost_ = requiredText(value, key);
        } else if (key == "secret") {
            config.secret_ = requiredText(value, key);
        } else if (key == "mode") {
            const std::string name = requiredText(value, key);
            try {
                // The exception is replaced by one with a fixed message, which keeps the text
                // found in the file out of the error.
                config.mode_ = SyncMode::valueOf(name);
            } catch (const std::invalid_argument&) {
                throw std::invalid_argument("key \"mode\" must be \"FULL\" or \"LIGHT\"");
            }
        } else if (key == "walletSeedPhrase") {
            config.walletSeedPhrase_ = nullableText(value, key);
        } else if (key == "nodePublicKey") {
            config.nodePublicKey_ = nullableText(value, key);
        } else if (key == "nodePrivateKey") {
            config.nodePrivateKey_ = nullableText(value, key);
        } else if (key == "walletPublicKey") {
            config.walletPublicKey_ = nullableText(value, key);
        } else if (key == "walletPrivateKey") {
            config.walletPrivateKey_ = nullableText(value, key);
        } else {
            // Only walletAddress can reach this branch. A key added to kKeys without a branch of
            // its own would be stored here as the wallet address.
            config.walletAddress_ = nullableText(value, key);
        }
    }
    return config;
}

}  // namespace velmora
