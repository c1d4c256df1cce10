#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// The node's own signed votes, kept so that it never signs two different hashes for one (slot grid, slot,
// stage), not even after a slot restart or a process restart. Per slot grid (the epoch genesis hash) and stage
// it keeps the highest slot signed and its hash: a vote for that slot is allowed only for the same hash, a vote
// for an earlier slot not at all. The file holds the last two grids; every change replaces it atomically
// before admit() returns, so a vote is recorded on disk before it can leave the node. Safe on any thread.
class OwnVoteRecord {
public:
    static constexpr std::size_t MAX_GRIDS = 2;
    static constexpr const char* FILE_NAME = "signed-votes.json";

    // Loads the file when it exists. std::runtime_error naming the file when it cannot be read or parsed: a
    // node that lost its record must not vote blind.
    explicit OwnVoteRecord(std::filesystem::path path);

    // Whether the node may sign this vote; a new one is written to the file first. A failed write throws and
    // leaves the record as it was.
    bool admit(const std::string& grid, int64_t slot, int32_t stageId, const std::string& hash);

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    struct Last {
        int64_t slot;
        std::string hash;
    };
    struct Grid {
        std::string id;
        std::array<std::optional<Last>, 2> byStage;  // PREPARE, COMMIT
    };

    void load();
    void save() const;  // mutex_ held

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::deque<Grid> grids_;  // oldest first; guarded by mutex_
};

}  // namespace velmora
