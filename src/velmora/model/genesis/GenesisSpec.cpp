/*
 * Turns a genesis description into JSON and back, and gives it value semantics. fromJson() first
 * checks the member names of each object, then reads each member through helpers that demand
 * presence and type, and builds the spec only when all of them have passed; each failure found
 * here is thrown as a JsonException naming the member and the object around it. toJson() writes
 * the same member names, so a name changed on one side must be changed on the other. The
 * with-methods copy the whole spec and replace one field.
 */
#include "velmora/model/genesis/GenesisSpec.h"

#include <boost/container_hash/hash.hpp>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

namespace velmora {

namespace {

// Refuses members outside `allowed` and members given twice: a file must say each thing once.
void requireMembers(const Json& object, std::initializer_list<std::string_view> allowed, std::string_view what) {
    Json::requireOnlyMembers(object, allowed, what);
    // The set holds views into the names stored in `object`, which outlives it, so no name is
    // copied.
    std::set<std::string_view> seen;
    for (const auto& [name, value] : object.asObject()) {
        // insert() reports false when the name is already present, so the second occurrence
        // throws. This runs before any lookup, so find() is never left to choose between two
        // values.
        if (!seen.insert(name).second) {
            throw JsonException("member " + std::string(name) + " given twice in " + std::string(what));
        }
    }
}

// Treats an explicit null like an absent member. The returned reference points into `object` and
// is valid only as long as that object is.
const Json& required(const Json& object, std::string_view name, std::string_view what) {
    const Json* value = object.find(name);
    if (value == nullptr || value->isNull()) {
        throw JsonException("missing required member " + std::string(name) + " in " + std::string(what));
    }
    return *value;
}

// An empty string passes: presence and JSON type are the only conditions.
std::string text(const Json& object, std::string_view name, std::string_view what) {
    const Json& value = required(object, name, what);
    if (!value.isString()) {
        throw JsonException("member " + std::string(name) + " in " + std::string(what) + " must be a string");
    }
    return value.asString();
}

// Takes the value rather than its parent object, so it serves both the required createDate and the
// optional specVersion. The name and `what` are used only in messages.
int64_t integer(const Json& value, std::string_view name, std::string_view what) {
    if (!value.isNumber()) {
        throw JsonException("member " + std::string(name) + " in " + std::string(what) + " must be an integer");
    }
    // asInt64() reports a number it cannot return with an exception that knows nothing of the
    // member, so it is replaced by one that names it.
    try {
        return value.asInt64();
    } catch (const JsonException&) {
        throw JsonException("member " + std::string(name) + " in " + std::string(what) +
                            " must be an integer within 64 bits");
    }
}

// Absent and null both mean no allocation, but an object that is present must be complete:
// {"address": "x"} alone throws for the missing balance instead of giving an empty optional.
std::optional<GenesisAllocation> allocation(const Json& object, std::string_view name) {
    const Json* value = object.find(name);
    if (value == nullptr || value->isNull()) return std::nullopt;
    // Inside the allocation, messages name it as the enclosing object, as in "missing required
    // member balance in founder".
    const std::string what(name);
    if (!value->isObject()) throw JsonException("member " + what + " must be an object or null");
    requireMembers(*value, {"address", "balance"}, what);
    return GenesisAllocation(text(*value, "address", what), text(*value, "balance", what));
}

// Unlike an allocation, a pin is mandatory, so null is refused here by required().
GenesisBlockPin pin(const Json& object, std::string_view name) {
    const Json& value = required(object, name, "genesis");
    const std::string what(name);
    if (!value.isObject()) throw JsonException("member " + what + " must be an object");
    requireMembers(value, {"hash", "signature"}, what);
    return GenesisBlockPin(text(value, "hash", what), text(value, "signature", what));
}

// Writes null rather than leaving the member out; allocation() reads that null back as an empty
// optional, so the round trip keeps the value.
Json allocationJson(const std::optional<GenesisAllocation>& a) {
    if (!a) return Json::null();
    return Json::object({{"address", Json::string(a->address())}, {"balance", Json::string(a->balance())}});
}

Json pinJson(const GenesisBlockPin& p) {
    return Json::object({{"hash", Json::string(p.hash())}, {"signature", Json::string(p.signature())}});
}

std::string allocationText(const std::optional<GenesisAllocation>& a) { return a ? a->toString() : "null"; }

}  // namespace

// Stores its arguments without any check, so a spec built directly may hold values, such as an
// unknown version, that the caller has to judge.
GenesisSpec::GenesisSpec(int32_t specVersion, std::string networkId, int64_t createDate, std::string signerPublicKey,
                         std::vector<GenesisAnchorSpec> anchors, std::string treasury,
                         std::optional<GenesisAllocation> founder, std::optional<GenesisAllocation> distribution,
                         std::optional<GenesisAllocation> devFund, GenesisBlockPin mainBlock,
                         GenesisBlockPin genesisBlock)
    : specVersion_(specVersion),
      networkId_(std::move(networkId)),
      createDate_(createDate),
      signerPublicKey_(std::move(signerPublicKey)),
      anchors_(std::move(anchors)),
      treasury_(std::move(treasury)),
      founder_(std::move(founder)),
      distribution_(std::move(distribution)),
      devFund_(std::move(devFund)),
      mainBlock_(std::move(mainBlock)),
      genesisBlock_(std::move(genesisBlock)) {}

// Delegates to the full constructor, so both forms set the fields in one place.
GenesisSpec::GenesisSpec(std::string networkId, int64_t createDate, std::string signerPublicKey,
                         std::vector<GenesisAnchorSpec> anchors, std::string treasury, GenesisBlockPin mainBlock,
                         GenesisBlockPin genesisBlock)
    : GenesisSpec(SPEC_VERSION, std::move(networkId), createDate, std::move(signerPublicKey), std::move(anchors),
                  std::move(treasury), std::nullopt, std::nullopt, std::nullopt, std::move(mainBlock),
                  std::move(genesisBlock)) {}

// Here and in the methods below, only the named field changes. The pins in particular are carried
// over and not recomputed, so a copy with another network or date still holds the hashes and
// signatures of the original.
GenesisSpec GenesisSpec::withSpecVersion(int32_t v) const {
    GenesisSpec copy(*this);
    copy.specVersion_ = v;
    return copy;
}
GenesisSpec GenesisSpec::withNetworkId(std::string v) const {
    GenesisSpec copy(*this);
    copy.networkId_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withCreateDate(int64_t v) const {
    GenesisSpec copy(*this);
    copy.createDate_ = v;
    return copy;
}
GenesisSpec GenesisSpec::withSignerPublicKey(std::string v) const {
    GenesisSpec copy(*this);
    copy.signerPublicKey_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withAnchors(std::vector<GenesisAnchorSpec> v) const {
    GenesisSpec copy(*this);
    copy.anchors_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withTreasury(std::string v) const {
    GenesisSpec copy(*this);
    copy.treasury_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withFounder(std::optional<GenesisAllocation> v) const {
    GenesisSpec copy(*this);
    copy.founder_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withDistribution(std::optional<GenesisAllocation> v) const {
    GenesisSpec copy(*this);
    copy.distribution_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withDevFund(std::optional<GenesisAllocation> v) const {
    GenesisSpec copy(*this);
    copy.devFund_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withMainBlock(GenesisBlockPin v) const {
    GenesisSpec copy(*this);
    copy.mainBlock_ = std::move(v);
    return copy;
}
GenesisSpec GenesisSpec::withGenesisBlock(GenesisBlockPin v) const {
    GenesisSpec copy(*this);
    copy.genesisBlock_ = std::move(v);
    return copy;
}

// Mixes in the fields that the defaulted operator== compares, so equal specs hash alike. A new
// field that takes part in equality should be added here as well.
std::size_t GenesisSpec::hash() const {
    std::size_t seed = 0;
    boost::hash_combine(seed, specVersion_);
    boost::hash_combine(seed, networkId_);
    boost::hash_combine(seed, createDate_);
    boost::hash_combine(seed, signerPublicKey_);
    // Anchors are mixed in list order, matching vector equality: the same anchors in another order
    // make a different spec.
    for (const auto& a : anchors_) boost::hash_combine(seed, a.hash());
    boost::hash_combine(seed, treasury_);
    // An absent allocation still mixes in a 0, which keeps each of the three in its own position.
    // The same allocation as founder or as distribution therefore normally gives different hashes.
    // The loop goes over pointers to avoid copying the optionals.
    for (const auto* a : {&founder_, &distribution_, &devFund_}) {
        boost::hash_combine(seed, a->has_value() ? (*a)->hash() : 0);
    }
    boost::hash_combine(seed, mainBlock_.hashCode());
    boost::hash_combine(seed, genesisBlock_.hashCode());
    return seed;
}

// Text for people to read: strings are put in without quotes or escaping, so it cannot be parsed
// back reliably. toJson() is the form for storage.
std::string GenesisSpec::toString() const {
    std::string anchors = "[";
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        if (i > 0) anchors += ", ";
        anchors += anchors_[i].toString();
    }
    anchors += "]";
    return "GenesisSpec[specVersion=" + std::to_string(specVersion_) + ", networkId=" + networkId_ +
           ", createDate=" + std::to_string(createDate_) + ", signerPublicKey=" + signerPublicKey_ +
           ", anchors=" + anchors + ", treasury=" + treasury_ + ", founder=" + allocationText(founder_) +
           ", distribution=" + allocationText(distribution_) + ", devFund=" + allocationText(devFund_) +
           ", mainBlock=" + mainBlock_.toString() + ", genesisBlock=" + genesisBlock_.toString() + "]";
}

// Anchors are built first, in their stored order, since fromJson() restores the list by position.
// The version is written as stored, not as SPEC_VERSION.
Json GenesisSpec::toJson() const {
    Json::Array anchors;
    anchors.reserve(anchors_.size());
    for (const auto& a : anchors_) {
        anchors.push_back(Json::object({{"masterPublic", Json::string(a.masterPublic())},
                                        {"walletAddress", Json::string(a.walletAddress())},
                                        {"balance", Json::string(a.balance())}}));
    }
    return Json::object({{"specVersion", Json::number(specVersion_)},
                         {"networkId", Json::string(networkId_)},
                         {"createDate", Json::number(createDate_)},
                         {"signerPublicKey", Json::string(signerPublicKey_)},
                         {"anchors", Json::array(std::move(anchors))},
                         {"treasury", Json::string(treasury_)},
                         {"founder", allocationJson(founder_)},
                         {"distribution", allocationJson(distribution_)},
                         {"devFund", allocationJson(devFund_)},
                         {"mainBlock", pinJson(mainBlock_)},
                         {"genesisBlock", pinJson(genesisBlock_)}});
}

GenesisSpec GenesisSpec::fromJson(const Json& json) {
    if (!json.isObject()) throw JsonException("the genesis is not a JSON object");
    // An unknown name is an error rather than ignored, so a misspelt optional member such as
    // "foundr" cannot pass silently as a missing allocation.
    requireMembers(json,
                   {"specVersion", "networkId", "createDate", "signerPublicKey", "anchors", "treasury", "founder",
                    "distribution", "devFund", "mainBlock", "genesisBlock"},
                   "genesis");

    // The version is the one scalar with a default: absent or null reads as SPEC_VERSION, while a
    // string such as "1" is still refused by integer().
    int32_t specVersion = SPEC_VERSION;
    if (const Json* v = json.find("specVersion"); v != nullptr && !v->isNull()) {
        const int64_t version = integer(*v, "specVersion", "genesis");
        // The range is tested before narrowing, since the cast would otherwise change the value:
        // 2147483647 is accepted, 2147483648 throws. Versions other than SPEC_VERSION are let
        // through.
        if (version < std::numeric_limits<int32_t>::min() || version > std::numeric_limits<int32_t>::max()) {
            throw JsonException("member specVersion in genesis must be a 32-bit integer");
        }
        specVersion = static_cast<int32_t>(version);
    }
    std::string networkId = text(json, "networkId", "genesis");
    const int64_t createDate = integer(required(json, "createDate", "genesis"), "createDate", "genesis");
    std::string signerPublicKey = text(json, "signerPublicKey", "genesis");

    // The list itself must be present, but it may be empty; [] gives a spec without anchors.
    const Json& anchorsJson = required(json, "anchors", "genesis");
    if (!anchorsJson.isArray()) throw JsonException("member anchors in genesis must be an array");
    std::vector<GenesisAnchorSpec> anchors;
    anchors.reserve(anchorsJson.asArray().size());
    for (std::size_t i = 0; i < anchorsJson.asArray().size(); ++i) {
        const Json& a = anchorsJson.asArray()[i];
        // The zero-based index goes into each message, so a bad second entry is reported as
        // anchors[1].
        const std::string what = "anchors[" + std::to_string(i) + "]";
        if (!a.isObject()) throw JsonException(what + " must be an object");
        requireMembers(a, {"masterPublic", "walletAddress", "balance"}, what);
        anchors.emplace_back(text(a, "masterPublic", what), text(a, "walletAddress", what), text(a, "balance", what));
    }
    std::string treasury = text(json, "treasury", "genesis");

    // The allocations and pins are parsed as constructor arguments, whose evaluation order C++
    // leaves open; when several are malformed, which one is reported is not fixed. The moved
    // locals are not used by the other arguments.
    return GenesisSpec(specVersion, std::move(networkId), createDate, std::move(signerPublicKey), std::move(anchors),
                       std::move(treasury), allocation(json, "founder"), allocation(json, "distribution"),
                       allocation(json, "devFund"), pin(json, "mainBlock"), pin(json, "genesisBlock"));
}

}  // namespace velmora
