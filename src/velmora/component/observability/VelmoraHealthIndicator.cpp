/*
 * Decides whether the node reports UP or DOWN and gathers the details that explain it. The public
 * call wraps a private build step, which tests chain integrity first, then storage, and only then
 * reads the live figures. The first problem found settles the answer, and an exception from any of
 * these reads is turned into a DOWN report with its type and message. The collaborators held by
 * reference must outlive the indicator.
 */
#include "velmora/component/observability/VelmoraHealthIndicator.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/db/Database.h"
#include "velmora/entity/block/Block.h"
#include "velmora/service/EpochProducers.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"

namespace velmora {

namespace {

// "DatabaseException", "std::runtime_error": the thrown type as its source names it, without our namespace.
std::string typeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. If demangling
    // fails, the raw type name is used, so the report still names something.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    constexpr std::string_view ours = "velmora::";
    // Only a leading prefix is removed; the namespace stays where it occurs inside template
    // arguments.
    if (name.starts_with(ours)) name.erase(0, ours.size());
    return name;
}

Health failure(std::string error) {
    Health health;
    health.status = HealthStatus::DOWN;
    health.details = Json::object({{"error", Json::string(std::move(error))}});
    return health;
}

}  // namespace

VelmoraHealthIndicator::VelmoraHealthIndicator(const ChainIntegrity& chainIntegrity, const BlockManager& blockManager,
                                               ProgressSource progress, const NetworkApiService& network,
                                               const EpochProducers& epochService, UpdateSource updateAvailable,
                                               const Database& database)
    : chainIntegrity_(chainIntegrity),
      blockManager_(blockManager),
      progress_(std::move(progress)),
      network_(network),
      epochService_(epochService),
      updateAvailable_(std::move(updateAvailable)),
      database_(database) {}

// Two layers are needed because the handlers allocate strings and JSON themselves and may throw in
// turn. Without the outer one, such an exception would leave a noexcept function and end the
// process.
Health VelmoraHealthIndicator::health() const noexcept {
    try {
        try {
            return build();
        } catch (const std::exception& e) {
            // e refers to a polymorphic type, so typeid gives the class actually thrown, not
            // std::exception.
            return failure(typeName(typeid(e)) + ": " + e.what());
        } catch (...) {
            return failure("unknown failure");
        }
    } catch (...) {
        // Not even the failure form could be built (out of memory).
        Health down;
        down.status = HealthStatus::DOWN;
        return down;
    }
}

Health VelmoraHealthIndicator::build() const {
    Health health;
    // Corruption takes precedence over a storage failure and returns before the progress, peer and
    // producer sources are asked. The tip height is the one live figure read here.
    if (auto reason = chainIntegrity_.reason()) {
        const int64_t height = blockManager_.lastBlock()->getHeight();
        health.status = HealthStatus::DOWN;
        health.details = Json::object({
            {"chainIntegrity", Json::string("CORRUPT")},
            {"reason", Json::string(std::move(*reason))},
            {"action", Json::string(ChainIntegrity::OPERATOR_ACTION)},
            {"blockHeight", Json::number(height)},
        });
        return health;
    }
    // Reads may still succeed while writes fail: the node is as good as a database it cannot use.
    if (auto storage = database_.storageFailure()) return failure("StorageException: " + *storage);
    // One call supplies the status and the three heights and counts below, so they belong to the
    // same snapshot.
    const SyncProgress progress = progress_();
    Json details = Json::object({
        {"syncStatus", Json::string(std::string(toString(progress.status)))},
        {"blockHeight", Json::number(progress.tipHeight)},
        {"stagedBlocks", Json::number(progress.stagedBlocks)},
        {"targetHeight", Json::number(progress.targetHeight)},
    });
    // Details keep the order in which they are set, so these follow the sync figures. If one of
    // these reads throws, the details gathered so far are dropped and the answer is the DOWN form.
    details.set("peers", Json::number(network_.getConnectionSize()));
    details.set("activeProducers", Json::number(static_cast<int32_t>(epochService_.promotersPublicKeys().size())));
    details.set("updateAvailable", Json::boolean(updateAvailable_()));
    health.details = std::move(details);
    // The status is still the default UP: no figure, not even zero peers, changes it.
    return health;
}

}  // namespace velmora
