#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/util/Json.h"

namespace velmora {

// The host report of the hardware endpoint: plain values, compared by all fields.
struct CpuInfo {
    std::string model;
    int64_t frequency = -1;  // hertz; -1 when the processor's name states none
    int32_t numberOfCores = 0;

    bool operator==(const CpuInfo&) const = default;
    Json toJson() const;
};

struct RamInfo {
    int64_t free = 0;
    int64_t used = 0;
    int64_t total = 0;

    bool operator==(const RamInfo&) const = default;
    Json toJson() const;
};

struct NetworkInfo {
    std::string interfaceName;
    std::vector<std::string> addresses;

    bool operator==(const NetworkInfo&) const = default;
    Json toJson() const;
};

// One disk; only its size enters the report.
struct StorageInfo {
    std::string name;
    int64_t totalStorage = 0;

    bool operator==(const StorageInfo&) const = default;
};

struct HardwareInfo {
    CpuInfo cpu;
    RamInfo ram;
    int64_t totalStorageSize = 0;
    std::vector<NetworkInfo> networks;

    bool operator==(const HardwareInfo&) const = default;
    Json toJson() const;
};

}  // namespace velmora
