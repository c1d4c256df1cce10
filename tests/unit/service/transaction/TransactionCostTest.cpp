/*
 * Checks that a transaction takes the same amount from its sender whether it is counted as a
 * pending record or as part of a block. Each case builds a pending record, derives the confirmed
 * one from it with TxUtil::of, and compares the manager's costOf with TransactionCost::of on both.
 * A separate test covers the reward, which has no pending form here and must cost nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/service/transaction/TransactionCost.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/TokenOp.h"
#include "velmora/util/TxUtil.h"

namespace velmora {
namespace {

const std::string kSender = "0xaaaa000000000000000000000000000000000001";
const std::string kRecipient = "0xcccc000000000000000000000000000000000003";

// A pending record and the confirmed twin a block would carry for it.
struct Twins {
    std::shared_ptr<UnconfirmedTransaction> pending;
    std::shared_ptr<Transaction> confirmed;
};

template <class U>
Twins twins(U pending) {
    // The confirmed record must be made before pending is moved from on the next line. Both
    // pointers are created with the concrete types and only then converted to the base types, so
    // the cost functions still meet the real kind of transaction.
    auto confirmed = TxUtil::of(pending);
    return {std::make_shared<U>(std::move(pending)), std::make_shared<decltype(confirmed)>(std::move(confirmed))};
}

// The pending cost at admission, the selection budget of block building and the block's balance check must
// count alike, or the builder fills blocks the validator refuses or the pool admits what no block can take.
TEST(TransactionCostTest, EveryKindCostsTheSameInThePoolAndInABlock) {
    struct Case {
        const char* name;
        Twins tx;
        // Worked out by hand, since three results that agree could all be wrong in the same way.
        // For the registration, 3 + 2000.00000001 gives 2003.00000001.
        const char* cost;
    };
    const Case cases[] = {
        {"transfer: fee + amount",
         twins(UnconfirmedTransferTx(1, Decimal::parse("0.01"), kSender, "h1", "s", "pk", Decimal::parse("2"),
                                     kRecipient)),
         "2.01"},
        {"registration: fee + deposit",
         twins(UnconfirmedPromoterTx(1, Decimal::parse("3"), kSender, "h2", "s", "pk", "02ab",
                                     Decimal::parse("2000.00000001"))),
         "2003.00000001"},
        {"exit: fee", twins(UnconfirmedExitPromoterTx(1, Decimal::parse("0.5"), kSender, "h3", "s", "pk", "02ab")),
         "0.5"},
        {"slashing report: fee",
         twins(UnconfirmedSlashingTx(1, Decimal::parse("0.7"), kSender, "h4", "s", "pk", "02cd", 1, 2, "x", "y", "z",
                                     "w")),
         "0.7"},
        {"slashing report: zero fee",
         twins(UnconfirmedSlashingTx(1, Decimal::parse("0E-8"), kSender, "h5", "s", "pk", "02cd", 1, 2, "x", "y", "z",
                                     "w")),
         "0.00000000"},
        {"token transaction: fee, token amounts are not coin",
         twins(UnconfirmedTokenTx(1, Decimal::parse("5"), kSender, "h6", "s", "pk", TokenOp::CREATE)), "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decimal pool = VelmoraTxManager::costOf(*c.tx.pending);
        const Decimal selection = TransactionCost::of(*c.tx.pending);
        const Decimal inBlock = TransactionCost::of(*c.tx.confirmed);
        // Compared as text, so the number of decimals counts too: the zero fee written as 0E-8
        // must come out as 0.00000000, not as a bare 0.
        EXPECT_EQ(pool.toPlainString(), c.cost);
        EXPECT_EQ(selection, pool);
        EXPECT_EQ(inBlock, pool);
    }
}

TEST(TransactionCostTest, ARewardCostsNoSenderAnything) {
    RewardTx reward(1, Decimal::parse("0.01"), kSender, "h", "s", "pk", Decimal::parse("7"), kRecipient);
    // Neither the fee of 0.01 nor the amount of 7 may be charged to the sender named in the
    // record. Comparing by value accepts a zero with any number of decimals.
    EXPECT_EQ(TransactionCost::of(reward).compareTo(Decimal()), 0);
}

}  // namespace
}  // namespace velmora
