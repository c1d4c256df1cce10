#pragma once

namespace velmora {

// The four state kinds, one table each.
enum class StateKind { ACCOUNT, PROMOTER, TOKEN, TOKEN_BALANCE };

}  // namespace velmora
