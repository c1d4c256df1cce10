/*
 * Turns the host report into a JSON tree: HardwareInfo::toJson asks each part for its own object
 * and nests the results. The key texts are what a consumer of the report sees, so renaming one
 * changes the output format.
 */
#include "velmora/model/node/HardwareInfo.h"

namespace velmora {

Json CpuInfo::toJson() const {
    // An unstated frequency goes out as the number -1; the key is not left out.
    return Json::object({{"model", Json::string(model)},
                         {"frequency", Json::number(frequency)},
                         {"numberOfCores", Json::number(numberOfCores)}});
}

Json RamInfo::toJson() const {
    return Json::object({{"free", Json::number(free)}, {"used", Json::number(used)}, {"total", Json::number(total)}});
}

Json NetworkInfo::toJson() const {
    // With no addresses the key still appears, holding an empty array.
    Json list = Json::array();
    for (const std::string& a : addresses) list.push(Json::string(a));
    return Json::object({{"interfaceName", Json::string(interfaceName)}, {"addresses", std::move(list)}});
}

Json HardwareInfo::toJson() const {
    Json list = Json::array();
    for (const NetworkInfo& n : networks) list.push(n.toJson());
    return Json::object({{"cpu", cpu.toJson()},
                         {"ram", ram.toJson()},
                         {"totalStorageSize", Json::number(totalStorageSize)},
                         {"networks", std::move(list)}});
}

}  // namespace velmora
