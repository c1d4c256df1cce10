#pragma once

#include <string_view>

namespace velmora {

// The transaction kinds of both families; the pending family has no REWARD.
enum class TransactionKind { TRANSFER, REWARD, PROMOTER, EXIT_PROMOTER, SLASHING, TOKEN };

}  // namespace velmora
