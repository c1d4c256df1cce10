#pragma once

#include <string>
#include <vector>

namespace velmora {

// What the slashing checks ask of the epoch service: the active producer keys of the current epoch, those
// of the latest stored epoch genesis block, in their order.
class EpochProducers {
public:
    virtual ~EpochProducers() = default;
    virtual std::vector<std::string> promotersPublicKeys() const = 0;
};

}  // namespace velmora
