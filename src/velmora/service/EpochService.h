#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/service/EpochProducers.h"

namespace velmora {

class Clock;
class ConsensusProperties;
class GenesisBlockService;
class MainBlock;

// The slot clock and the view of the current epoch, worked out on every call from the last stored epoch
// genesis block, the slot settings and the ledger's clock. Keeps nothing; safe on any thread. Without an
// epoch genesis block every read but fullTimeSlotDuration fails with NotFoundException "Last block not found".
class EpochService : public EpochProducers {
public:
    // Reads the epoch genesis blocks alone, so the transaction checks can be given it before the block stack.
    EpochService(const GenesisBlockService& genesisBlockService, const ConsensusProperties& consensusProperties,
                 const Clock& clock);

    int64_t epochStart() const;
    int64_t epochIndex() const;
    int64_t getGenesisBlockHeight() const;
    std::vector<std::string> promotersPublicKeys() const override;
    int64_t fullTimeSlotDuration() const;
    // (t - epoch start) / full slot, truncated toward zero.
    int64_t slotNumber(int64_t time) const;
    bool isInIntermission(int64_t time) const;
    int64_t timeToNextTimeSlot() const;
    // The owner of the slot the clock is in. std::out_of_range while the clock is before the epoch start
    // (callers take it as "not my slot"); the slot rule's error for an empty producer list.
    std::string currentSlotOwner() const;
    // The epoch index of the epoch genesis block below the block; NotFoundException "Previous block by height <h> not
    // found".
    int64_t epochByBlock(const MainBlock& block) const;
    // The start of the current slot.
    int64_t getEpochEndTime() const;

private:
    // The remainder of (t - epoch start) by the full slot, with the sign of the dividend.
    int64_t timeSlotFromStart(int64_t time) const;
    static int64_t distance(int64_t time, int64_t start);

    const GenesisBlockService& genesisBlockService_;
    const ConsensusProperties& consensusProperties_;
    const Clock& clock_;
};

}  // namespace velmora
