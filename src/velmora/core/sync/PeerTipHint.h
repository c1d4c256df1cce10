#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace velmora {

// How far a peer's chain reaches, as noted on its connection, and the window of heights an epoch page covers.
// Pure functions; safe on any thread.
class PeerTipHint {
public:
    PeerTipHint() = delete;

    // The name of the per-connection attribute that holds the note.
    static constexpr const char* PEER_TIP_KEY = "peerTip";
    static constexpr int64_t DEFAULT_MAX_AGE_MS = 60000;

    struct PeerTip {
        int64_t height = 0;
        int64_t seenAt = 0;
        bool operator==(const PeerTip&) const = default;
        std::string toString() const;
    };

    // The noted height while the note is between 0 and maxAgeMs old (both included), else none.
    static std::optional<int64_t> floorFor(const std::optional<PeerTip>& tip, int64_t now,
                                           int64_t maxAgeMs = DEFAULT_MAX_AGE_MS);
    // The inclusive range of heights of a page, or none.
    static std::optional<std::pair<int64_t, int64_t>> pageWindow(int64_t beginHeight, int64_t epochTop,
                                                                 int64_t tipHeight, int64_t beforeHeight, int32_t limit,
                                                                 std::optional<int64_t> floor = std::nullopt);
};

std::ostream& operator<<(std::ostream& out, const PeerTipHint::PeerTip& tip);

}  // namespace velmora
