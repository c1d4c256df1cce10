#pragma once

#include <string>

#include "velmora/util/Decimal.h"

namespace velmora {

class StateManager;
class VelmoraTxManager;

// What a lower-case address may still spend, for the REST wallet balance and the JSON-RPC balance alike: the
// committed balance minus the costs of its pending transactions, or exactly 0 (scale 0) when that is not above 0.
// Pending credits do not count. Takes no lock of its own: each of the two reads holds the chain read lock while
// it runs, so a caller that holds none (REST) may see a commit land between them, and one that holds the read
// lock around the whole call (JSON-RPC) sees one chain state. The floor at 0 covers both.
class SpendableBalance {
public:
    SpendableBalance() = delete;

    static Decimal of(const StateManager& states, const VelmoraTxManager& txManager, const std::string& address);
};

}  // namespace velmora
