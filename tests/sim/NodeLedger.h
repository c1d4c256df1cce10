#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/component/consensus/ConsensusPorts.h"
#include "velmora/util/Bytes.h"

namespace velmora {
class ConsensusProperties;
}

namespace velmora::sim {

constexpr int64_t kDuration = 12'000;
constexpr int64_t kInterval = 3'000;
constexpr int64_t kPeriod = kDuration + kInterval;

// The secret of node i is 32 bytes of i + 1, the same in every schedule and on every ledger.
inline Bytes secretOf(int i) { return Bytes(32, static_cast<uint8_t>(i + 1)); }

// What a node's ledger sees of the simulation: the scripted time, the vote signatures (cheap stand-ins or real
// ones with cached verdicts) and the commits the engine makes, which the invariants check.
class SimWorld {
public:
    virtual ~SimWorld() = default;
    virtual int64_t time() const = 0;
    virtual std::string signVote(const Bytes& digest, int signer, const std::string& publicKey) = 0;
    virtual bool isValidVote(const Bytes& digest, const std::string& signature, const std::string& publicKey) = 0;
    virtual void engineCommitted(int node, const MainBlock& block) = 0;
    // The ledger refused a block the engine commits.
    virtual void commitRefused(int node, const Block& block, const std::string& why) = 0;

protected:
    SimWorld() = default;
    SimWorld(const SimWorld&) = default;
    SimWorld& operator=(const SimWorld&) = default;
};

// One simulated node's ledger behind the consensus ports, with what the simulation does beside the engine: the
// chain as a peer serves it, the catch-up's store, and the stop and start of a kill and restart. Its clock is
// the scripted time plus the node's skew; slot 0 starts at the scripted time 0.
class NodeLedger : public ConsensusLedger {
public:
    NodeLedger(SimWorld& world, int index, std::string publicKey)
        : world_(world), index_(index), publicKey_(std::move(publicKey)) {}

    int64_t now() const final { return epochStart() + world_.time() + skew; }
    std::string signDigest(const Bytes& digest) const final { return world_.signVote(digest, index_, publicKey_); }
    bool isValidSignature(const Bytes& digest, const std::string& signature,
                          const std::string& publicKeyHex) const final {
        return world_.isValidVote(digest, signature, publicKeyHex);
    }
    const std::string& ownPublicKey() const final { return publicKey_; }

    // The clock value of the scripted time 0.
    virtual int64_t epochStart() const = 0;
    // The tip's height, also while the node is down (what its storage holds).
    virtual int64_t tipHeight() const = 0;
    // The hash of the block at a height of this chain; empty when there is none.
    virtual std::string hashAt(int64_t height) const = 0;
    // The blocks above the height, ascending, as copies a peer would serve.
    virtual std::vector<BlockPtr> blocksAbove(int64_t height) const = 0;
    // Stores a caught-up block on the tip; throws when the ledger refuses it.
    virtual void store(const BlockPtr& block) = 0;
    // Brings the ledger's own clock to now(); called before every step.
    virtual void follow() {}
    // A kill: everything the process held in memory is gone. start: what the storage holds is opened again.
    virtual void stop() {}
    virtual void start() {}

    int64_t skew = 0;

protected:
    SimWorld& world_;
    int index_;
    std::string publicKey_;
};

// A node's chain in a SQLite ledger of its own: the node's storage, block building, checks and import, seeded
// with the genesis of the n simulated producers (producer i owns the slots s with s mod n = i). The temporary
// database is removed with the ledger.
std::unique_ptr<NodeLedger> openSqliteLedger(SimWorld& world, int index, int nodes,
                                             const ConsensusProperties& consensus);

}  // namespace velmora::sim
