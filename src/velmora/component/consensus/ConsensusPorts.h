#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/sync/SyncStatusProvider.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora {

class Block;
class GenesisBlock;
class MainBlock;

// What the consensus engine reads and does on the ledger: the clock and slot grid of the current epoch, the
// active set, the tip, block production, the commit, block checks and the node key. Narrow on purpose, so the
// engine can be driven by a scripted ledger in tests. Implementations are safe on any thread.
class ConsensusLedger {
public:
    using BlockPtr = std::shared_ptr<Block>;
    using MainPtr = std::shared_ptr<MainBlock>;
    using GenesisPtr = std::shared_ptr<GenesisBlock>;

    // The three check lists a proposal meets: signature and hash (a proposal far ahead of the tip), the light
    // checks (on intake) and the full checks with re-execution (at a PREPARE quorum).
    enum class Checks { AUTHENTICITY, LIGHT, FULL };

    virtual ~ConsensusLedger() = default;

    virtual int64_t now() const = 0;
    virtual int64_t slotNumber(int64_t time) const = 0;
    virtual bool isInIntermission(int64_t time) const = 0;
    virtual int64_t timeToNextTimeSlot() const = 0;
    virtual std::vector<std::string> promotersPublicKeys() const = 0;
    virtual std::string currentSlotOwner() const = 0;
    // The hash of the epoch genesis block whose timestamp the slot numbers count from.
    virtual std::string slotGridId() const = 0;

    virtual BlockPtr lastBlock() const = 0;
    virtual MainPtr lastMainBlock() const = 0;
    virtual bool isGenesisBlockRequired() const = 0;
    virtual GenesisPtr createGenesisBlock() = 0;
    virtual MainPtr createMainBlock() = 0;
    virtual void add(const BlockPtr& block) = 0;
    // False when a check refuses (the validator logs why); other errors reach the caller.
    virtual bool verify(const MainBlock& block, const Block& tip, const MainBlock& lastMainBlock,
                        Checks checks) const = 0;

    virtual const std::string& ownPublicKey() const = 0;
    virtual const Bytes& ownPrivateKey() const = 0;

    // The node key's signature over a vote digest, and the test of a producer's vote signature (the key in hex,
    // already known to be an active producer's). A simulation of many nodes stands in cheaper ones.
    virtual std::string signDigest(const Bytes& digest) const { return SignatureUtils::sign(digest, ownPrivateKey()); }
    virtual bool isValidSignature(const Bytes& digest, const std::string& signature,
                                  const std::string& publicKeyHex) const {
        return SignatureUtils::verify(digest, signature, ByteUtils::fromHexString(publicKeyHex));
    }

protected:
    ConsensusLedger() = default;
    ConsensusLedger(const ConsensusLedger&) = default;
    ConsensusLedger& operator=(const ConsensusLedger&) = default;
};

// What the consensus engine needs of the synchroniser.
class ConsensusSync : public SyncStatusProvider {
public:
    // The block is the tip or extends it by one.
    virtual bool isInSync(const Block& block) const = 0;
    // Starts a tip check unless one runs; a given height is a live block seen ahead.
    virtual void checkLastBlock(std::optional<int64_t> heightAhead = std::nullopt) = 0;
};

// Where proof of a producer's two conflicting votes goes; returns at once.
class EquivocationSink {
public:
    virtual ~EquivocationSink() = default;
    virtual void report(std::string offenderPublicKey, int64_t slot, int32_t stageId, std::string hashA,
                        std::string sigA, std::string hashB, std::string sigB) = 0;

protected:
    EquivocationSink() = default;
    EquivocationSink(const EquivocationSink&) = default;
    EquivocationSink& operator=(const EquivocationSink&) = default;
};

}  // namespace velmora
