/*
 * Adapts the node's services to the two interfaces the consensus engine works against. Calls go
 * straight through to the clock, the epoch service, the block manager, the key holder and the
 * synchroniser, and the adapters keep no chain state of their own, so an answer is as fresh as the
 * service behind it. The one choice made here is in verify(), which maps the requested check level
 * to one of three pipelines built in the constructor.
 */
#include "velmora/component/consensus/LedgerConsensusPorts.h"

#include "velmora/component/core/NodeKeyHolder.h"
#include "velmora/component/sync/VelmoraSynchronizer.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/service/EpochService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/Clock.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora {

// The authenticity pipeline is put together here from two single checks, while the light and full
// ones come ready from the validator.
LedgerConsensusPort::LedgerConsensusPort(const Clock& clock, const EpochService& epochService,
                                         BlockManager& blockManager, const MainBlockValidator& mainBlockValidator,
                                         const NodeKeyHolder& nodeKeyHolder)
    : clock_(clock),
      epochService_(epochService),
      blockManager_(blockManager),
      mainBlockValidator_(mainBlockValidator),
      nodeKeyHolder_(nodeKeyHolder),
      authenticityPipe_({mainBlockValidator.checkSignature(), mainBlockValidator.checkHash()}),
      lightValidationPipe_(mainBlockValidator.checkLight()),
      fullValidationPipe_(mainBlockValidator.checkFull()) {}

int64_t LedgerConsensusPort::now() const { return clock_.nowMillis(); }
int64_t LedgerConsensusPort::slotNumber(int64_t time) const { return epochService_.slotNumber(time); }
bool LedgerConsensusPort::isInIntermission(int64_t time) const { return epochService_.isInIntermission(time); }
int64_t LedgerConsensusPort::timeToNextTimeSlot() const { return epochService_.timeToNextTimeSlot(); }
std::vector<std::string> LedgerConsensusPort::promotersPublicKeys() const {
    return epochService_.promotersPublicKeys();
}
std::string LedgerConsensusPort::currentSlotOwner() const { return epochService_.currentSlotOwner(); }
// Changes as soon as a new epoch genesis becomes the last one, so a caller that needs one grid for
// a whole operation must keep the value. The pointer is dereferenced directly: a genesis block has
// to exist before this is called.
std::string LedgerConsensusPort::slotGridId() const { return blockManager_.lastGenesisBlock()->getHash(); }
ConsensusLedger::BlockPtr LedgerConsensusPort::lastBlock() const { return blockManager_.lastBlock(); }
ConsensusLedger::MainPtr LedgerConsensusPort::lastMainBlock() const { return blockManager_.lastMainBlock(); }
bool LedgerConsensusPort::isGenesisBlockRequired() const { return blockManager_.isGenesisBlockRequired(); }
ConsensusLedger::GenesisPtr LedgerConsensusPort::createGenesisBlock() { return blockManager_.createGenesisBlock(); }
ConsensusLedger::MainPtr LedgerConsensusPort::createMainBlock() { return blockManager_.createMainBlock(); }
void LedgerConsensusPort::add(const BlockPtr& block) { blockManager_.add(block); }

bool LedgerConsensusPort::verify(const MainBlock& block, const Block& tip, const MainBlock& lastMainBlock,
                                 Checks checks) const {
    // AUTHENTICITY and LIGHT are matched by name and the rest falls to the full list, so a level
    // added to the enum without a branch here would get the full checks.
    const BlockValidationPipeline& pipe = checks == Checks::AUTHENTICITY ? authenticityPipe_
                                          : checks == Checks::LIGHT      ? lightValidationPipe_
                                                                         : fullValidationPipe_;
    return mainBlockValidator_.verify(block, tip, lastMainBlock, true, pipe);
}

const std::string& LedgerConsensusPort::ownPublicKey() const { return nodeKeyHolder_.getPublicKeyAsHexString(); }
const Bytes& LedgerConsensusPort::ownPrivateKey() const { return nodeKeyHolder_.getPrivateKey(); }

SyncStatus SynchronizerConsensusPort::getStatus() const { return synchronizer_.getStatus(); }
bool SynchronizerConsensusPort::isInSync(const Block& block) const { return synchronizer_.isInSync(block); }
// The interface declares the default for heightAhead. Default arguments follow the static type, so
// a call through ConsensusSync may leave it out, while one on this class has to pass it.
void SynchronizerConsensusPort::checkLastBlock(std::optional<int64_t> heightAhead) {
    synchronizer_.checkLastBlock(heightAhead);
}

}  // namespace velmora
