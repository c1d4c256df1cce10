#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/model/node/HardwareInfo.h"

namespace velmora {

// The report of the machine the node runs on, read afresh at each call from the host: the processor and
// memory from /proc, the disks from /sys/block and the network interfaces from the system's interface list.
// Keeps no state between calls; any number of threads may call it. An unreadable source ends the call with its
// error: no partial report.
class HardwareInfoService {
public:
    // One address bound to an interface, as the system lists it.
    struct RawAddress {
        bool ipv6 = false;
        std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
        std::string scope;                // IPv6 only: empty when the address has none
    };
    struct RawInterface {
        std::string name;
        std::vector<RawAddress> addresses;
    };
    using InterfaceLister = std::function<std::vector<RawInterface>()>;

    // The host's own: "/" as the root of /proc and /sys, and the system's interface list.
    HardwareInfoService();
    // A host whose /proc and /sys lie under `root`, with interfaces from `interfaces` (tests use fixtures).
    HardwareInfoService(std::filesystem::path root, InterfaceLister interfaces);

    HardwareInfo hardwareInfo() const;
    CpuInfo cpuInfo() const;
    RamInfo ramInfo() const;
    std::vector<StorageInfo> diskStorageInfo() const;
    std::vector<NetworkInfo> networksInfo() const;

    // Every interface in the system's order, with its IPv4 and IPv6 addresses (std::system_error on failure).
    static std::vector<RawInterface> systemInterfaces();
    // Dotted decimal; for IPv6 the eight groups without zero compression and "%scope" when it has one.
    static std::string formatAddress(const RawAddress& address);
    // The hertz stated at the end of a processor name after "@ " (such as "@ 3.20GHz"), or -1.
    static int64_t frequencyOf(std::string_view modelName);

private:
    std::string read(const std::filesystem::path& relative) const;

    std::filesystem::path root_;
    InterfaceLister interfaces_;
};

}  // namespace velmora
