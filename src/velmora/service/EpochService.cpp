/*
 * Places a time on the slot grid that starts at the timestamp of the last epoch genesis block. The
 * checked offset from that start is divided by the full slot length: the quotient is the slot
 * number, the remainder the position within the slot. The intermission, the waiting time and the
 * slot start are built on those two. The genesis block is asked for anew on each call, so answers
 * move on once a new one is the last.
 */
#include "velmora/service/EpochService.h"

#include <stdexcept>

#include "velmora/property/ConsensusProperties.h"
#include "velmora/service/block/GenesisBlockService.h"
#include "velmora/util/Clock.h"
#include "velmora/util/SlotUtil.h"

namespace velmora {

EpochService::EpochService(const GenesisBlockService& genesisBlockService,
                           const ConsensusProperties& consensusProperties, const Clock& clock)
    : genesisBlockService_(genesisBlockService), consensusProperties_(consensusProperties), clock_(clock) {}

int64_t EpochService::epochStart() const { return genesisBlockService_.last()->getTimestamp(); }

int64_t EpochService::epochIndex() const { return genesisBlockService_.last()->getEpochIndex(); }

int64_t EpochService::getGenesisBlockHeight() const { return genesisBlockService_.last()->getHeight(); }

std::vector<std::string> EpochService::promotersPublicKeys() const {
    return genesisBlockService_.last()->getActivePromoters();
}

int64_t EpochService::fullTimeSlotDuration() const {
    int64_t full = consensusProperties_.getPeriod();
    // Keeps a zero setting from reaching the divisions below, and a negative one from reversing
    // the slot numbers.
    if (full <= 0) throw std::invalid_argument("The full slot length must be positive");
    return full;
}

int64_t EpochService::distance(int64_t time, int64_t start) {
    int64_t d = 0;
    if (__builtin_sub_overflow(time, start, &d)) throw std::out_of_range("Time too far from the epoch start");
    return d;
}

int64_t EpochService::slotNumber(int64_t time) const {
    int64_t full = fullTimeSlotDuration();
    return distance(time, epochStart()) / full;
}

int64_t EpochService::timeSlotFromStart(int64_t time) const {
    int64_t full = fullTimeSlotDuration();
    return distance(time, epochStart()) % full;
}

bool EpochService::isInIntermission(int64_t time) const {
    // With a full slot of 5000 ms and a slot duration of 4000, offsets 0 to 3999 are in the slot
    // and 4000 to 4999 in the intermission.
    return timeSlotFromStart(time) >= consensusProperties_.getTimeSlotDuration();
}

int64_t EpochService::timeToNextTimeSlot() const {
    return fullTimeSlotDuration() - timeSlotFromStart(clock_.nowMillis());
}

std::string EpochService::currentSlotOwner() const {
    // One fetch serves the check, the start and the producer list, so all three belong to the same
    // epoch.
    auto genesis = genesisBlockService_.last();
    int64_t now = clock_.nowMillis();
    if (now < genesis->getTimestamp()) {
        throw std::out_of_range("The clock (" + std::to_string(now) + ") is before the start of epoch " +
                                std::to_string(genesis->getEpochIndex()) + " (" +
                                std::to_string(genesis->getTimestamp()) + "): no slot has an owner yet");
    }
    return SlotUtil::slotOwner(genesis->getActivePromoters(), genesis->getTimestamp(), now, fullTimeSlotDuration());
}

int64_t EpochService::epochByBlock(const MainBlock& block) const {
    return genesisBlockService_.previousByHeight(block.getHeight())->getEpochIndex();
}

int64_t EpochService::getEpochEndTime() const {
    // With start 1000000, full slot 5000 and clock 1012300, the slot is 2, the offset 10000 and
    // the result 1010000.
    int64_t slot = slotNumber(clock_.nowMillis());
    int64_t offset = 0;
    int64_t result = 0;
    if (__builtin_mul_overflow(slot, fullTimeSlotDuration(), &offset) ||
        __builtin_add_overflow(epochStart(), offset, &result)) {
        throw std::out_of_range("Slot start out of range");
    }
    return result;
}

}  // namespace velmora
