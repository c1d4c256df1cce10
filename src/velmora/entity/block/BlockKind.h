#pragma once

namespace velmora {

// The two block kinds, one table each.
enum class BlockKind { MAIN, GENESIS };

}  // namespace velmora
