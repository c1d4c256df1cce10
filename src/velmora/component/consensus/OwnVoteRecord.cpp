/*
 * Decides whether the node may sign a vote and writes that decision to disk before saying yes.
 * admit() compares the vote with the entry of its slot grid, changes the entry in memory, and has
 * save() rewrite the whole file; when that fails it restores the old state. load() reads the same
 * JSON layout back in the constructor, so the refusals hold across restarts. The lock stored next
 * to a COMMIT vote comes back through lock(), which PendingBlockHandler uses to rebuild its
 * binding to a block.
 */
#include "velmora/component/consensus/OwnVoteRecord.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velmora/component/core/NodeConfigurator.h"
#include "velmora/util/Json.h"

namespace velmora {

namespace {

// These must equal the stage ids the callers pass, which PendingBlockHandler takes from
// BlockApprovalStage; with other values admit() would throw or file a vote under the wrong stage.
constexpr int32_t kPrepare = 2;
constexpr int32_t kCommit = 3;

// Maps the stage to its place in byStage: 2 gives 0 and 3 gives 1. Another id, such as 1, throws
// before it can index outside the array.
std::size_t stageIndex(int32_t stageId) {
    if (stageId != kPrepare && stageId != kCommit) {
        throw std::invalid_argument("Only PREPARE and COMMIT votes are signed");
    }
    return static_cast<std::size_t>(stageId - kPrepare);
}

}  // namespace

OwnVoteRecord::OwnVoteRecord(std::filesystem::path path) : path_(std::move(path)) { load(); }

// After a PREPARE for hash A in slot 10, slot 9 is refused, slot 10 with A is allowed again, slot
// 10 with B is refused, and slot 11 is allowed with either hash. The two stages are not compared
// by hash, just by slot.
bool OwnVoteRecord::admit(const std::string& grid, int64_t slot, int32_t stageId, const std::string& hash,
                          const Lock* lock) {
    const std::size_t index = stageIndex(stageId);
    const LockGuard guard(mutex_);
    Grid* entry = nullptr;
    for (auto& g : grids_) {
        if (g.id == grid) entry = &g;
    }
    if (entry != nullptr) {
        // Never back to an earlier slot, whichever stage signed the later one.
        for (const auto& last : entry->byStage) {
            if (last && slot < last->slot) return false;
        }
    }
    if (entry != nullptr && entry->byStage[index]) {
        const Last& last = *entry->byStage[index];
        if (slot == last.slot && last.hash != hash) return false;
        // A repeat that changes nothing is allowed without a write. One that brings a different
        // lock, say a certificate with other signers, goes on and is saved.
        if (slot == last.slot && (lock == nullptr || entry->lock == *lock)) return true;
    }
    // A full copy from before the change, put back if the write fails.
    const auto before = grids_;
    if (entry == nullptr) {
        // A third grid pushes out the front one. Entries are not moved when used, so the front is
        // the grid whose first vote is the oldest.
        grids_.push_back(Grid{grid, {}});
        while (grids_.size() > MAX_GRIDS) grids_.pop_front();
        entry = &grids_.back();
    }
    entry->byStage[index] = Last{slot, hash};
    // A vote without a lock, such as a PREPARE, leaves the stored lock in place.
    if (lock != nullptr) entry->lock = *lock;
    try {
        save();
    } catch (...) {
        // Left in memory, the unsaved vote would be taken for a repeat at the next call and
        // allowed although it is not on disk.
        grids_ = before;
        throw;
    }
    return true;
}

// An unknown grid and a grid without a lock give the same empty answer.
std::optional<OwnVoteRecord::Lock> OwnVoteRecord::lock(const std::string& grid) const {
    const LockGuard guard(mutex_);
    for (const auto& g : grids_) {
        if (g.id == grid) return g.lock;
    }
    return std::nullopt;
}

void OwnVoteRecord::load() {
    NodeConfigurator::removeStaleTemporaries(path_);
    std::error_code ec;
    // No file means that nothing was signed yet, so the record starts empty.
    if (!std::filesystem::exists(path_, ec)) return;
    try {
        std::ifstream in(path_, std::ios::binary);
        if (!in) throw std::runtime_error("cannot be opened");
        std::stringstream text;
        text << in.rdbuf();
        const Json root = Json::parse(text.str());
        const Json* grids = root.find("grids");
        if (grids == nullptr) throw std::runtime_error("no grids");
        for (const Json& g : grids->asArray()) {
            const Json* id = g.find("grid");
            if (id == nullptr) throw std::runtime_error("a grid without its id");
            Grid grid{id->asString(), {}};
            for (const auto& [name, stageId] : {std::pair{"prepare", kPrepare}, std::pair{"commit", kCommit}}) {
                const Json* last = g.find(name);
                // A stage that is absent or null has no vote; save() leaves such stages out.
                if (last == nullptr || last->isNull()) continue;
                const Json* slot = last->find("slot");
                const Json* hash = last->find("hash");
                if (slot == nullptr || hash == nullptr) throw std::runtime_error("a vote without slot or hash");
                grid.byStage[stageIndex(stageId)] = Last{slot->asInt64(), hash->asString()};
            }
            if (const Json* lock = g.find("lock"); lock != nullptr && !lock->isNull()) {
                Lock out;
                const Json* height = lock->find("height");
                const Json* slot = lock->find("slot");
                const Json* hash = lock->find("hash");
                const Json* block = lock->find("block");
                const Json* keys = lock->find("publicKeys");
                const Json* signatures = lock->find("signatures");
                // A lock is read whole or not at all: one missing field fails the load, since a
                // block without its certificate could not justify the binding.
                if (height == nullptr || slot == nullptr || hash == nullptr || block == nullptr || keys == nullptr ||
                    signatures == nullptr) {
                    throw std::runtime_error("a lock without its block or certificate");
                }
                out.height = height->asInt64();
                out.slot = slot->asInt64();
                out.hash = hash->asString();
                out.block = block->asString();
                // Keys and signatures belong together by position, so both lists must keep their
                // order.
                for (const Json& key : keys->asArray()) out.publicKeys.push_back(key.asString());
                for (const Json& signature : signatures->asArray()) out.signatures.push_back(signature.asString());
                grid.lock = std::move(out);
            }
            grids_.push_back(std::move(grid));
        }
        while (grids_.size() > MAX_GRIDS) grids_.pop_front();
    } catch (const std::exception& e) {
        throw std::runtime_error("The signed-vote record " + path_.string() + " cannot be read: " + e.what());
    }
}

void OwnVoteRecord::save() const {
    Json grids = Json::array();
    for (const auto& g : grids_) {
        Json entry = Json::object();
        entry.set("grid", Json::string(g.id));
        // The order has to match byStage: index 0 is PREPARE, index 1 is COMMIT.
        const char* names[] = {"prepare", "commit"};
        for (std::size_t i = 0; i < g.byStage.size(); ++i) {
            if (!g.byStage[i]) continue;
            Json last = Json::object();
            last.set("slot", Json::number(g.byStage[i]->slot));
            last.set("hash", Json::string(g.byStage[i]->hash));
            entry.set(names[i], std::move(last));
        }
        if (g.lock) {
            Json lock = Json::object();
            lock.set("height", Json::number(g.lock->height));
            lock.set("slot", Json::number(g.lock->slot));
            lock.set("hash", Json::string(g.lock->hash));
            lock.set("block", Json::string(g.lock->block));
            Json keys = Json::array();
            for (const auto& key : g.lock->publicKeys) keys.push(Json::string(key));
            Json signatures = Json::array();
            for (const auto& signature : g.lock->signatures) signatures.push(Json::string(signature));
            lock.set("publicKeys", std::move(keys));
            lock.set("signatures", std::move(signatures));
            entry.set("lock", std::move(lock));
        }
        grids.push(std::move(entry));
    }
    Json root = Json::object();
    root.set("grids", std::move(grids));
    // An exception from here passes through to admit(), which then rolls back.
    NodeConfigurator::writeAtomically(path_, root.write());
}

}  // namespace velmora
