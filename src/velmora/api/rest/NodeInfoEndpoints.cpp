/*
 * Answers questions about the node itself: identity and versions, sync progress, release check,
 * uptime, genesis and hardware. Registration builds one GET endpoint per topic, and its handler
 * asks the components behind Sources when a request comes in. The larger answers go through plain
 * response structs that are filled first and rendered by their toJson, while the version and
 * uptime answers are built in place. Handlers keep references to the components, so those must
 * outlive the router's use of them.
 */
#include "velmora/api/rest/NodeInfoEndpoints.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "velmora/api/rest/RestRouter.h"
#include "velmora/component/core/ChainSpecHolder.h"
#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/update/UpdateChecker.h"
#include "velmora/component/update/UpdateInfo.h"
#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/model/genesis/GenesisSpec.h"
#include "velmora/property/Settings.h"
#include "velmora/service/FaucetService.h"
#include "velmora/service/HardwareInfoService.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/util/AppVersion.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"

namespace velmora {

namespace {

constexpr const char* TAG = "Node Information";

// Keeps an absent value visible as JSON null, so the key does not vanish from the answer.
Json textOrNull(const std::optional<std::string>& value) { return value ? Json::string(*value) : Json::null(); }

Json statusName(SyncStatus status) { return Json::string(std::string(toString(status))); }

// Used by both the info and the version answers, so the two take the value from the same setting.
// Without that setting the result is empty and is written as null.
std::optional<std::string> protocolVersion(const Settings& settings) {
    return settings.getText("node.protocol-version");
}

// Leaves the summary empty; routes meant to carry texts are passed through documented.
RestEndpoint get(std::string path, std::function<RestResult(const RestCall&)> handler) {
    return RestEndpoint::of("GET", std::move(path), TAG, "", std::move(handler));
}

// Takes the endpoint by value and returns it, so it can wrap get inside a single router.add call.
// The given answer replaces the endpoint's whole list of answers.
RestEndpoint documented(RestEndpoint e, std::string summary, std::string description, RestAnswerDoc answer) {
    e.summary = std::move(summary);
    e.description = std::move(description);
    e.answers = {std::move(answer)};
    return e;
}

}  // namespace

Json NodeInfoResponse::toJson() const {
    return Json::object({{"nodeKey", Json::string(publicKey)},
                         {"host", Json::string(host)},
                         {"port", Json::number(static_cast<int64_t>(port))},
                         {"networkId", Json::string(networkId)},
                         {"genesisHash", Json::string(genesisHash)},
                         {"chainSpecDigest", Json::string(chainSpecDigest)},
                         {"version", Json::string(version)},
                         {"apiVersion", Json::string(apiVersion)},
                         {"protocolVersion", textOrNull(protocolVersion)},
                         {"syncStatus", statusName(syncStatus)},
                         {"faucet", Json::boolean(faucet)}});
}

// The values are matched to fields by position. The three heights and counts in the middle share
// one type, so swapping two of them, here or in the struct, would still compile and report wrong
// figures.
SyncProgressResponse SyncProgressResponse::of(const SyncProgress& progress, int32_t peers) {
    return {progress.status, progress.tipHeight, progress.stagedBlocks, progress.targetHeight, peers};
}

Json SyncProgressResponse::toJson() const {
    return Json::object({{"syncStatus", statusName(syncStatus)},
                         {"tipHeight", Json::number(tipHeight)},
                         {"stagedBlocks", Json::number(stagedBlocks)},
                         {"targetHeight", Json::number(targetHeight)},
                         {"peers", Json::number(static_cast<int64_t>(peers))}});
}

// Also filled by position: the order must follow the struct's fields, where two texts, two flags
// and two optionals could be mistaken for one another. The enabled flag comes from the caller, not
// from the check's result.
UpdateResponse UpdateResponse::of(const UpdateInfo& info, bool enabled) {
    return {info.currentVersion, info.latestVersion, info.updateAvailable, info.url, info.checkedAt, enabled};
}

// The latest version, url and check time may each be absent and are then written as null, so the
// answer has the same six keys before and after a first check.
Json UpdateResponse::toJson() const {
    return Json::object({{"currentVersion", Json::string(currentVersion)},
                         {"latestVersion", textOrNull(latestVersion)},
                         {"updateAvailable", Json::boolean(updateAvailable)},
                         {"url", textOrNull(url)},
                         {"checkedAt", checkedAt ? Json::number(*checkedAt) : Json::null()},
                         {"enabled", Json::boolean(enabled)}});
}

NodeInfoResponse NodeInfoEndpoints::info(const Sources& s) {
    NodeInfoResponse r;
    r.publicKey = s.nodeKeyHolder.getPublicKeyAsHexString();
    // One copy of the configuration supplies both host and port, so the pair comes from the same
    // read.
    const NodeConfig config = s.nodeConfigurator.getConfig();
    r.host = config.getExternalHost();
    r.port = config.getExternalPort();
    r.networkId = s.chainSpec.getNetworkId();
    r.genesisHash = s.genesisHolder.genesisHash();
    r.chainSpecDigest = s.chainSpecHolder.digest();
    r.version = std::string(AppVersion::SOFTWARE);
    r.apiVersion = std::string(AppVersion::API);
    r.protocolVersion = protocolVersion(s.settings);
    r.syncStatus = s.syncStatus.getStatus();
    r.faucet = s.faucet.enabled();
    return r;
}

void NodeInfoEndpoints::addTo(RestRouter& router, const Sources& sources) {
    router.addTag({TAG, "Endpoints for retrieving node, chain and genesis information"});
    // A node without this setting counts as having the report switched off. The value is copied
    // into the handler below, so a later change of the setting has no effect on the registered
    // route.
    const bool hardwareEnabled = sources.settings.getBoolean(HARDWARE_INFO_KEY).value_or(false);

    router.add(
        documented(get("/api/v1/info", [sources](const RestCall&) { return RestResult::ok(info(sources).toJson()); }),
                   "Retrieve node information",
                   "The node key, host/port, network id, genesis hash, chain-spec digest, versions and sync status",
                   {200, "Node information", "NodeInfoResponse"}));

    router.add(documented(get("/api/v1/info/sync",
                              [sources](const RestCall&) {
                                  // progress is a std::function and must hold a target, since
                                  // calling an empty one throws std::bad_function_call. The peer
                                  // count is read after it, from the network service.
                                  const SyncProgress progress = sources.progress();
                                  const int32_t peers = sources.network.getConnectionSize();
                                  return RestResult::ok(SyncProgressResponse::of(progress, peers).toJson());
                              }),
                          "Sync progress",
                          "Where the node's catch-up stands: committed tip, blocks staged by the running sync "
                          "session, best known target height and connected peers. A fresh node stages a whole "
                          "epoch before its first commit.",
                          {200, "Sync progress", "SyncProgressResponse"}));

    router.add(documented(
        get("/api/v1/info/update",
            [sources](const RestCall&) {
                // The check's result is fetched per request, while updateEnabled is the value
                // copied at registration.
                return RestResult::ok(UpdateResponse::of(sources.updateChecker.info(), sources.updateEnabled).toJson());
            }),
        "Release check",
        "This node's version against the latest published release (daily check of the project's release "
        "manifest, notification only \u2014 the operator runs the bundle's update.sh). latestVersion is null until "
        "the first check.",
        {200, "Update status", "UpdateResponse"}));

    // The reference is bound to the settings object itself, not to the sources parameter, so it
    // stays valid after addTo returns as long as the settings live. The same holds for the other
    // handlers that capture a single component.
    router.add(get("/api/v1/info/version", [&settings = sources.settings](const RestCall&) {
        return RestResult::ok(Json::object({{"version", Json::string(std::string(AppVersion::SOFTWARE))},
                                            {"apiVersion", Json::string(std::string(AppVersion::API))},
                                            {"protocolVersion", textOrNull(protocolVersion(settings))}}));
    }));

    router.add(documented(get("/api/v1/info/uptime",
                              [&clock = sources.clock, startedAt = sources.startedAtMillis](const RestCall&) {
                                  int64_t uptime = 0;
                                  // Signed overflow is undefined behaviour in C++, so the builtin
                                  // detects it and the request fails instead of giving a
                                  // meaningless number. Normally it just subtracts: started at
                                  // 1000 and now 61000 gives 60000.
                                  if (__builtin_sub_overflow(clock.nowMillis(), startedAt, &uptime)) {
                                      throw std::overflow_error("Uptime out of range");
                                  }
                                  // The answer is a bare JSON number, not an object, which is why
                                  // its documented type is INT64 and not a response name.
                                  return RestResult::ok(Json::number(uptime));
                              }),
                          "Retrieve node uptime", "Get the uptime of the node in milliseconds since the system started",
                          {200, "Node uptime in milliseconds", RestAnswerDoc::INT64}));

    // The specification renders itself, so the payload's form is decided by its own toJson and not
    // here.
    router.add(documented(
        get("/api/v1/info/genesis", [&genesisHolder = sources.genesisHolder](
                                        const RestCall&) { return RestResult::ok(genesisHolder.spec().toJson()); }),
        "Genesis specification",
        "The chain's public genesis (anchors, allocations, pinned bootstrap hashes and signatures). "
        "Save the payload as genesis.json and start another node with "
        "--velmora.genesis.file=genesis.json to join this chain.",
        {200, "Genesis specification", "GenesisSpec"}));

    // The route is registered even when the report is off. It then throws before touching the
    // hardware service, so no hardware data is collected for a refused request.
    auto hardware = get("/api/v1/info/hardwareInfo",
                        [hardwareEnabled, &service = sources.hardwareInfo](const RestCall&) -> RestResult {
                            if (!hardwareEnabled) throw NotFoundException(HARDWARE_INFO_DISABLED);
                            return RestResult::ok(service.hardwareInfo().toJson());
                        });
    hardware.hidden = true;
    router.add(std::move(hardware));
}

}  // namespace velmora
