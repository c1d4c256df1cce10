#pragma once

#include <memory>

namespace velmora {

class MainBlock;

// Published once per committed main block, inside the committing database transaction; listeners bound to
// the commit see it after that transaction has committed.
struct BlockCommittedEvent {
    std::shared_ptr<const MainBlock> block;
};

}  // namespace velmora
