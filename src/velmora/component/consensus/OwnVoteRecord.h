#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/util/Mutex.h"

namespace velmora {

// The node's own signed votes, kept so that it never signs two different hashes for one (slot grid, slot,
// stage), not even after a slot restart or a process restart, and its lock. Per slot grid (the epoch genesis
// hash) and stage it keeps the highest slot signed and its hash: a vote for that slot is allowed only for the
// same hash, a vote for a slot below the highest one signed in either stage not at all. The lock is the block of
// the node's last COMMIT vote with the PREPARE certificate it was cast on. The file holds the last two grids;
// every change replaces it atomically before admit() returns, so a vote and its lock are on disk before the vote
// can leave the node. Safe on any thread.
class OwnVoteRecord {
public:
    static constexpr std::size_t MAX_GRIDS = 2;
    static constexpr const char* FILE_NAME = "signed-votes.json";

    struct Lock {
        int64_t height = 0;
        int64_t slot = 0;
        std::string hash;
        std::string block;                    // the proposal's wire body in hex
        std::vector<std::string> publicKeys;  // its PREPARE certificate of that slot
        std::vector<std::string> signatures;
        bool operator==(const Lock&) const = default;
    };

    // Loads the file when it exists. std::runtime_error naming the file when it cannot be read or parsed: a
    // node that lost its record must not vote blind.
    explicit OwnVoteRecord(std::filesystem::path path);

    // Whether the node may sign this vote; a new one is written to the file first. A failed write throws and
    // leaves the record as it was.
    // A COMMIT vote may carry the lock it makes, written with it.
    bool admit(const std::string& grid, int64_t slot, int32_t stageId, const std::string& hash,
               const Lock* lock = nullptr);
    std::optional<Lock> lock(const std::string& grid) const;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    struct Last {
        int64_t slot;
        std::string hash;
    };
    struct Grid {
        std::string id;
        std::array<std::optional<Last>, 2> byStage;  // PREPARE, COMMIT
        std::optional<Lock> lock;
    };

    void load() REQUIRES(mutex_);  // from the constructor, before any other thread sees it
    void save() const REQUIRES(mutex_);

    const std::filesystem::path path_;
    mutable Mutex mutex_;
    std::deque<Grid> grids_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace velmora
