/*
 * Measures a rate from the store inside one read-only transaction: it picks the window of blocks
 * below the tip, works out the time they cover, and divides the transactions beyond one per block
 * by it.
 */
#include "velmora/component/core/TransactionThroughput.h"

#include <algorithm>

#include "velmora/property/ConsensusProperties.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/TransactionRepo.h"

namespace velmora {

TransactionThroughput::TransactionThroughput(const TransactionRepo& transactionRepo, const MainBlockRepo& mainBlockRepo,
                                             const ConsensusProperties& consensus)
    : transactionRepo_(transactionRepo), mainBlockRepo_(mainBlockRepo), consensus_(consensus) {}

Decimal TransactionThroughput::getThroughput() const {
    const Decimal none(0, 4);
    return mainBlockRepo_.database().inTransaction(TxMode::READ_ONLY, [&](soci::session&) -> Decimal {
        const auto tip = mainBlockRepo_.findTopByOrderByHeightDesc();
        if (!tip) return none;
        // With the tip at 500 the floor is 400, so the window is 401 to 500. On a short chain the
        // floor is 0, which leaves height 0 out.
        const int64_t floor = std::max<int64_t>(tip->getHeight() - WINDOW_BLOCKS, 0);
        const auto first = mainBlockRepo_.findFirstByHeightGreaterThan(floor);
        if (!first) return none;
        int64_t span = 0;
        // The timestamps span one interval less than there are blocks, hence the added period: 100
        // blocks 3000 ms apart give 297000 + 3000 = 300000 ms. Overflow or a span not above zero
        // yields 0.0000.
        if (__builtin_sub_overflow(tip->getTimestamp(), first->getTimestamp(), &span) ||
            __builtin_add_overflow(span, consensus_.getPeriod(), &span) || span <= 0) {
            return none;
        }
        const int64_t blocks = mainBlockRepo_.countByHeightBetween(first->getHeight(), tip->getHeight());
        const int64_t txs = transactionRepo_.countByBlockHeightGreaterThan(first->getHeight() - 1);
        const int64_t user = std::max<int64_t>(txs - blocks, 0);
        // A span of at least 1 ms gives at least 0.001000, so the divisor is not zero. 700
        // transactions in 100 blocks over 300 s give 600 / 300 = 2.0000.
        const Decimal seconds = Decimal(span, 0).divide(Decimal(1000, 0), 6, RoundingMode::HALF_UP);
        return Decimal(user, 0).divide(seconds, 4, RoundingMode::HALF_UP);
    });
}

}  // namespace velmora
