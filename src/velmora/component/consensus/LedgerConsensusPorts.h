/*
 * Declares the two adapters that let the consensus engine run on the real node: one over the
 * ledger services, one over the synchroniser. Both hold references and forward calls to them; the
 * ledger adapter also owns its validation pipelines, so a check level is picked per call without
 * building a list again.
 */
#pragma once

#include "velmora/component/consensus/ConsensusPorts.h"
#include "velmora/validation/block/BlockValidationPipeline.h"

namespace velmora {

// Forward declarations are enough for these, as they are held by reference.
// BlockValidationPipeline is held by value and needs its full header.
class BlockManager;
class Clock;
class EpochService;
class MainBlockValidator;
class NodeKeyHolder;
class VelmoraSynchronizer;

// The consensus engine's view of the node's own ledger. The three check lists are fetched once, here.
class LedgerConsensusPort final : public ConsensusLedger {
public:
    LedgerConsensusPort(const Clock& clock, const EpochService& epochService, BlockManager& blockManager,
                        const MainBlockValidator& mainBlockValidator, const NodeKeyHolder& nodeKeyHolder);

    int64_t now() const override;
    int64_t slotNumber(int64_t time) const override;
    bool isInIntermission(int64_t time) const override;
    int64_t timeToNextTimeSlot() const override;
    std::vector<std::string> promotersPublicKeys() const override;
    std::string currentSlotOwner() const override;
    std::string slotGridId() const override;
    BlockPtr lastBlock() const override;
    MainPtr lastMainBlock() const override;
    bool isGenesisBlockRequired() const override;
    GenesisPtr createGenesisBlock() override;
    MainPtr createMainBlock() override;
    void add(const BlockPtr& block) override;
    bool verify(const MainBlock& block, const Block& tip, const MainBlock& lastMainBlock, Checks checks) const override;
    const std::string& ownPublicKey() const override;
    const Bytes& ownPrivateKey() const override;

private:
    // The services are borrowed, not owned: they must outlive the port.
    const Clock& clock_;
    const EpochService& epochService_;
    BlockManager& blockManager_;
    const MainBlockValidator& mainBlockValidator_;
    const NodeKeyHolder& nodeKeyHolder_;
    // Filled from the validator in the constructor and read by verify(), which is const, so a
    // check does not alter them.
    BlockValidationPipeline authenticityPipe_;
    BlockValidationPipeline lightValidationPipe_;
    BlockValidationPipeline fullValidationPipe_;
};

// The consensus engine's view of the synchroniser.
class SynchronizerConsensusPort final : public ConsensusSync {
public:
    explicit SynchronizerConsensusPort(VelmoraSynchronizer& synchronizer) : synchronizer_(synchronizer) {}

    SyncStatus getStatus() const override;
    bool isInSync(const Block& block) const override;
    void checkLastBlock(std::optional<int64_t> heightAhead) override;

private:
    VelmoraSynchronizer& synchronizer_;
};

}  // namespace velmora
