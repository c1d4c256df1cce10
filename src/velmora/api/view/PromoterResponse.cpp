/*
 * Turns the stored state of a promoter into the values the API shows and writes them as JSON. In
 * the fuller form, of() gets the status from statusOf(), uses it to decide whether a joining
 * height applies, and adds the last produced block when there is one. The short form copies three
 * values and derives nothing. Both hold their own copies, so toJson() reads neither state nor
 * blocks.
 */
#include "velmora/api/view/PromoterResponse.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/PromoterState.h"

namespace velmora {

namespace {

// A present zero is written as 0; only an absent value becomes null.
Json numberOrNull(const std::optional<int64_t>& value) { return value ? Json::number(*value) : Json::null(); }

}  // namespace

PromoterResponse::PromoterResponse(std::string address, std::string publicKey, std::string status, int64_t registeredAt,
                                   std::optional<int64_t> lastBlockHeight, std::optional<int64_t> lastBlockTime,
                                   std::optional<int64_t> joinsAtHeight)
    : address_(std::move(address)),
      publicKey_(std::move(publicKey)),
      status_(std::move(status)),
      registeredAt_(registeredAt),
      lastBlockHeight_(lastBlockHeight),
      lastBlockTime_(lastBlockTime),
      joinsAtHeight_(joinsAtHeight) {}

// The order of the tests settles overlaps: a banned promoter still listed in the genesis block is
// BANNED, not ACTIVE. The returned pointer is to a constant and needs no freeing.
const char* PromoterResponse::statusOf(const PromoterState& state, const GenesisBlock& latest) {
    if (state.getBanned()) return BANNED;
    if (state.getExited()) return EXITED;
    const auto& keys = latest.getActivePromoters();
    if (std::find(keys.begin(), keys.end(), state.getAddress()) != keys.end()) return ACTIVE;
    // The comparison is strict, so a promoter created exactly at the genesis timestamp is STANDBY.
    if (state.getCreateDate() > latest.getTimestamp()) return PENDING;
    return STANDBY;
}

PromoterResponse PromoterResponse::of(const PromoterState& state, const GenesisBlock& latest,
                                      const MainBlock* lastProduced, int32_t epochHeight) {
    // Held as std::string so that the comparisons below compare text, not pointers.
    const std::string status = statusOf(state, latest);
    std::optional<int64_t> joinsAtHeight;
    // The other statuses leave the height absent. With the latest genesis block at 1000 and an
    // epoch of 100, a waiting promoter gets 1100.
    if (status == PENDING || status == STANDBY) {
        int64_t height = 0;
        // Heights come from storage; one beyond the 64-bit range is a broken store, not an answer.
        if (__builtin_add_overflow(latest.getHeight(), static_cast<int64_t>(epochHeight), &height)) {
            throw std::overflow_error("epoch genesis height out of range");
        }
        joinsAtHeight = height;
    }
    std::optional<int64_t> lastHeight;
    std::optional<int64_t> lastTime;
    // Without a produced block both values stay absent together.
    if (lastProduced != nullptr) {
        lastHeight = lastProduced->getHeight();
        lastTime = lastProduced->getTimestamp();
    }
    // The wallet address becomes the address, while the state's getAddress(), the same value
    // statusOf() looks up among the active keys, becomes the node key.
    return PromoterResponse(state.getWalletAddress(), state.getAddress(), status, state.getCreateDate(), lastHeight,
                            lastTime, joinsAtHeight);
}

Json PromoterResponse::toJson() const {
    return Json::object({{"address", Json::string(address_)},
                         {"nodeKey", Json::string(publicKey_)},
                         {"status", Json::string(status_)},
                         {"registeredAt", Json::number(registeredAt_)},
                         {"lastBlockHeight", numberOrNull(lastBlockHeight_)},
                         {"lastBlockTime", numberOrNull(lastBlockTime_)},
                         {"joinsAtHeight", numberOrNull(joinsAtHeight_)}});
}

ViewPromoterResponse::ViewPromoterResponse(std::string address, std::string publicKey, int64_t timestamp)
    : address_(std::move(address)), publicKey_(std::move(publicKey)), timestamp_(timestamp) {}

ViewPromoterResponse::ViewPromoterResponse(const PromoterState& state)
    : ViewPromoterResponse(state.getWalletAddress(), state.getAddress(), state.getCreateDate()) {}

// Writes the key as "publicKey", where the fuller form uses "nodeKey" for the same state value.
Json ViewPromoterResponse::toJson() const {
    return Json::object({{"address", Json::string(address_)},
                         {"publicKey", Json::string(publicKey_)},
                         {"timestamp", Json::number(timestamp_)}});
}

}  // namespace velmora
