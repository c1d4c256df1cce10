/*
 * Subtracts pending costs from the committed balance and floors the result: 10 with 4 pending
 * gives 6, 3 with 4 pending gives 0.
 */
#include "velmora/api/SpendableBalance.h"

#include "velmora/service/state/StateManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"

namespace velmora {

Decimal SpendableBalance::of(const StateManager& states, const VelmoraTxManager& txManager,
                             const std::string& address) {
    const Decimal difference =
        states.walletBalanceByAddress(address) - txManager.unconfirmedBalanceBySenderAddress(address);
    return difference.signum() > 0 ? difference : Decimal::of(0);
}

}  // namespace velmora
