#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"

namespace velmora {

class ConsensusProperties;
class MainBlockRepo;
class TransactionRepo;

// Recently confirmed user transactions per second, computed afresh from the store on every call over the
// last 100 heights up to the tip (rewards not counted). No state; any thread.
class TransactionThroughput {
public:
    static constexpr int64_t WINDOW_BLOCKS = 100;

    TransactionThroughput(const TransactionRepo& transactionRepo, const MainBlockRepo& mainBlockRepo,
                          const ConsensusProperties& consensus);

    // Four fractional digits; 0.0000 when there is nothing to measure.
    Decimal getThroughput() const;

private:
    const TransactionRepo& transactionRepo_;
    const MainBlockRepo& mainBlockRepo_;
    const ConsensusProperties& consensus_;
};

}  // namespace velmora
