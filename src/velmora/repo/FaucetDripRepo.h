#pragma once

#include <memory>
#include <string>

#include "velmora/entity/FaucetDrip.h"
#include "velmora/repo/BaseRepo.h"

namespace velmora {

class FaucetDripRepo : public BaseRepo {
public:
    using Ptr = std::shared_ptr<FaucetDrip>;
    using BaseRepo::BaseRepo;

    Ptr findFirstByAddressOrderByCreatedAtDesc(const std::string& address) const;
    Ptr findFirstByIpOrderByCreatedAtDesc(const std::string& ip) const;
    // Refuses texts longer than their columns on both engines (SQLite does not enforce varchar lengths).
    FaucetDrip& save(FaucetDrip& drip) const;

private:
    Ptr latest(const char* column, const std::string& value) const;
};

}  // namespace velmora
