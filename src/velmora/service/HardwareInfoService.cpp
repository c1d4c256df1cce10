/*
 * Reads what a Linux host says about itself from text files under one root directory and from an
 * interface lister, and turns it into figures in bytes, hertz and address text. The combined
 * report calls the separate processor, memory, disk and network readers in turn, and an exception
 * from one of them passes straight through. Numbers go through checked parsing and checked
 * multiplication, so a malformed or oversized figure raises an error instead of wrapping. Root and
 * lister are set at construction and only read afterwards.
 */
#include "velmora/service/HardwareInfoService.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velmora {

namespace {

// Returns a view into the caller's text, which must outlive it. CR and LF are dropped at the back
// only.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// "key : value" lines of /proc/cpuinfo, one map per processor block (blocks are split by blank lines).
std::vector<std::map<std::string, std::string>> cpuBlocks(const std::string& text) {
    // Starts with one empty block so that back() is valid from the first line on.
    std::vector<std::map<std::string, std::string>> blocks(1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (trim(line).empty()) {
            // A new block opens only after a filled one, so several blank lines in a row leave no
            // empty maps behind.
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // emplace keeps the first value when a key repeats within a block. Splitting at the first
        // colon leaves later colons in the value.
        blocks.back().emplace(std::string(trim(std::string_view(line).substr(0, colon))),
                              std::string(trim(std::string_view(line).substr(colon + 1))));
    }
    // Drops the block opened by a trailing blank line. For empty text it drops the initial one,
    // and the result is an empty vector.
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

// A non-negative decimal integer that fits int64; throws std::runtime_error naming `what` otherwise.
int64_t parseCount(std::string_view text, const std::string& what) {
    text = trim(text);
    // Eighteen digits are at most 999999999999999999, below the int64 limit of about 9.22e18, so
    // the loop below cannot overflow. Leading zeros count towards the 18, and a sign is rejected
    // as a non-digit.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::runtime_error("unreadable " + what);
    int64_t v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
}

// The builtin returns true when the exact product does not fit int64, and `out` is returned only
// when it does fit.
int64_t timesOrThrow(int64_t value, int64_t factor, const std::string& what) {
    int64_t out = 0;
    if (__builtin_mul_overflow(value, factor, &out)) throw std::runtime_error(what + " out of range");
    return out;
}

}  // namespace

HardwareInfoService::HardwareInfoService() : HardwareInfoService("/", &HardwareInfoService::systemInterfaces) {}

HardwareInfoService::HardwareInfoService(std::filesystem::path root, InterfaceLister interfaces)
    : root_(std::move(root)), interfaces_(std::move(interfaces)) {}

// `relative` must not start with a slash: joining an absolute path would discard root_ and read
// outside it.
std::string HardwareInfoService::read(const std::filesystem::path& relative) const {
    const std::filesystem::path path = root_ / relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // Copies until end of stream rather than by file size, since /proc files report a size of
    // zero. An empty file yields an empty string.
    out << in.rdbuf();
    return out.str();
}

HardwareInfo HardwareInfoService::hardwareInfo() const {
    CpuInfo cpu = cpuInfo();
    RamInfo ram = ramInfo();
    int64_t total = 0;
    for (const StorageInfo& disk : diskStorageInfo()) {
        // The sum is checked as well, because disks that each fit int64 can still exceed it
        // together.
        if (__builtin_add_overflow(total, disk.totalStorage, &total))
            throw std::runtime_error("total disk size out of range");
    }
    return HardwareInfo{std::move(cpu), ram, total, networksInfo()};
}

CpuInfo HardwareInfoService::cpuInfo() const {
    const auto blocks = cpuBlocks(read("proc/cpuinfo"));
    CpuInfo info;
    // Moved in, not assigned from the literal: GCC 12 at -O2 takes that copy for an overlapping one (-Wrestrict).
    info.model = std::string("?");
    std::string name;
    for (const auto& block : blocks) {
        // "?" doubles as the mark for "not found yet", so the first block with a "model" key
        // decides. The key must match exactly; "model name" is a separate entry.
        if (auto it = block.find("model"); it != block.end() && info.model == "?") info.model = it->second;
        if (auto it = block.find("model name"); it != block.end() && name.empty()) name = it->second;
    }
    // Without a model name the text is empty and the frequency becomes -1.
    info.frequency = frequencyOf(name);
    // Physical cores: distinct (package, core) pairs; a system that states no topology counts its processors.
    std::set<std::pair<std::string, std::string>> cores;
    int32_t processors = 0;
    for (const auto& block : blocks) {
        // Blocks without a "processor" key describe no logical processor and must not raise the
        // count.
        if (!block.contains("processor")) continue;
        ++processors;
        auto core = block.find("core id");
        if (core == block.end()) continue;
        auto package = block.find("physical id");
        // Core ids repeat across packages, so the package is part of the pair. Two packages with
        // core ids 0 and 1 and two threads per core list 8 processors but give 4 pairs, hence 4
        // cores. A missing package counts as the empty one.
        cores.emplace(package == block.end() ? std::string() : package->second, core->second);
    }
    info.numberOfCores = cores.empty() ? processors : static_cast<int32_t>(cores.size());
    return info;
}

// For a name ending in "@ 3.20GHz" the unit gives power 9, whole is "3" and fraction "20"; seven
// zeros are appended and the digits read 3200000000. Integer digits avoid floating-point rounding.
int64_t HardwareInfoService::frequencyOf(std::string_view modelName) {
    modelName = trim(modelName);
    const auto at = modelName.rfind("@ ");
    if (at == std::string_view::npos) return -1;
    std::string_view rest = modelName.substr(at + 2);
    struct Unit {
        std::string_view suffix;
        int digits;  // power of ten of one unit in hertz
    };
    // "Hz" has to come last because the other suffixes end in it too. Tried first, it would leave
    // "3.20G", which fails the digit check.
    static constexpr Unit units[] = {{"THz", 12}, {"GHz", 9}, {"MHz", 6}, {"kHz", 3}, {"Hz", 0}};
    int power = -1;
    for (const Unit& u : units) {
        // The strict comparison demands at least one character in front of the unit.
        if (rest.size() > u.suffix.size() && rest.ends_with(u.suffix)) {
            power = u.digits;
            rest.remove_suffix(u.suffix.size());
            break;
        }
    }
    if (power < 0) return -1;
    const auto dot = rest.find('.');
    const std::string_view whole = rest.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    const auto digitsOnly = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Rejects "3.", ".5" and a space before the unit, as in "3.20 GHz", where the fraction would
    // be "20 ".
    if (whole.empty() || !digitsOnly(whole) || !digitsOnly(fraction) ||
        (dot != std::string_view::npos && fraction.empty()))
        return -1;
    // Exact: the digits with the fraction padded or cut to the unit's power of ten, read as one integer.
    std::string digits(whole);
    const std::size_t places = static_cast<std::size_t>(power);
    // Fraction digits finer than one hertz are cut, not rounded: "5.7Hz" has zero places and gives
    // 5.
    digits += fraction.substr(0, std::min(fraction.size(), places));
    digits.append(places - std::min(fraction.size(), places), '0');
    // Same 18-digit bound as in parseCount: "1000000THz" would need 7 + 12 = 19 digits and gives
    // -1.
    if (digits.size() > 18) return -1;
    int64_t hz = 0;
    for (char c : digits) hz = hz * 10 + (c - '0');
    return hz;
}

RamInfo HardwareInfoService::ramInfo() const {
    const std::string text = read("proc/meminfo");
    // -1 marks a figure not seen yet. Parsed values are never negative, so a stated 0 still counts
    // as present.
    int64_t total = -1;
    int64_t available = -1;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (key != "MemTotal" && key != "MemAvailable") continue;
        std::string_view value = trim(std::string_view(line).substr(colon + 1));
        // The unit must go before parsing, as parseCount accepts digits only. "16384 kB" becomes
        // 16384 * 1024 = 16777216 bytes.
        if (value.ends_with(" kB")) value.remove_suffix(3);
        const int64_t bytes = timesOrThrow(parseCount(value, key), 1024, key);
        (key == "MemTotal" ? total : available) = bytes;
    }
    if (total < 0 || available < 0) throw std::runtime_error("memory figures missing from /proc/meminfo");
    // The middle figure is derived as total minus available, not read from the file.
    return RamInfo{available, total - available, total};
}

std::vector<StorageInfo> HardwareInfoService::diskStorageInfo() const {
    // Physical disks are the block devices backed by a device; loop, ram and mapper devices are not.
    const std::filesystem::path dir = root_ / "sys/block";
    std::vector<std::string> names;
    // A missing directory makes the iterator throw, which ends the call.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (std::filesystem::exists(entry.path() / "device")) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting by name keeps the report stable between
    // calls.
    std::sort(names.begin(), names.end());
    std::vector<StorageInfo> disks;
    for (const std::string& name : names) {
        const std::string what = "size of disk " + name;
        const int64_t sectors = parseCount(read(std::filesystem::path("sys/block") / name / "size"), what);
        // The kernel states this size in 512-byte sectors whatever the device's own block size is,
        // so 2000 sectors are 1024000 bytes.
        disks.push_back(StorageInfo{name, timesOrThrow(sectors, 512, what)});
    }
    return disks;
}

// An interface without addresses still appears, with an empty list. The lister must be callable,
// as an empty std::function throws when invoked.
std::vector<NetworkInfo> HardwareInfoService::networksInfo() const {
    std::vector<NetworkInfo> out;
    for (const RawInterface& raw : interfaces_()) {
        NetworkInfo info{raw.name, {}};
        for (const RawAddress& a : raw.addresses) info.addresses.push_back(formatAddress(a));
        out.push_back(std::move(info));
    }
    return out;
}

std::string HardwareInfoService::formatAddress(const RawAddress& address) {
    std::string out;
    if (!address.ipv6) {
        for (int i = 0; i < 4; ++i) {
            if (i > 0) out += '.';
            // to_string receives the byte as an integer, so 192 prints as "192" and not as a
            // character.
            out += std::to_string(address.bytes[static_cast<std::size_t>(i)]);
        }
        return out;
    }
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t g = 0; g < 8; ++g) {
        if (g > 0) out += ':';
        // The bytes are in network order, high byte first: 0x0d and 0xb8 form 0x0db8.
        const unsigned group = (static_cast<unsigned>(address.bytes[2 * g]) << 8) | address.bytes[2 * g + 1];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (group >> shift) & 0xF;
            // Leading zeros are skipped, so 0x0db8 prints "db8". The shift == 0 case still prints
            // one digit for a zero group, giving "0".
            if (nibble != 0 || started || shift == 0) {
                out += hex[nibble];
                started = true;
            }
        }
    }
    if (!address.scope.empty()) out += "%" + address.scope;
    return out;
}

std::vector<HardwareInfoService::RawInterface> HardwareInfoService::systemInterfaces() {
    // The interface list gives the order (every interface, also those without an address); getifaddrs the
    // addresses.
    std::vector<RawInterface> out;
    // The unique_ptr frees the list on each way out, including the throws below.
    std::unique_ptr<struct if_nameindex, decltype(&if_freenameindex)> names(if_nameindex(), &if_freenameindex);
    if (!names) throw std::system_error(errno, std::generic_category(), "listing network interfaces");
    // The array ends with an entry whose index is 0 and whose name is null.
    for (const struct if_nameindex* n = names.get(); n->if_index != 0 || n->if_name != nullptr; ++n) {
        out.push_back(RawInterface{n->if_name, {}});
    }
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) throw std::system_error(errno, std::generic_category(), "listing network addresses");
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
        // getifaddrs lists entries with a null address for interfaces that have none; reading the
        // family would dereference it.
        if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        RawAddress address;
        if (family == AF_INET) {
            const auto* in4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            std::memcpy(address.bytes.data(), &in4->sin_addr, 4);
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            address.ipv6 = true;
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
            if (in6->sin6_scope_id != 0) {
                char scopeName[IF_NAMESIZE] = {};
                // Prefers the interface name of the scope and falls back to its number when the
                // lookup finds no name.
                address.scope = if_indextoname(in6->sin6_scope_id, scopeName) != nullptr
                                    ? std::string(scopeName)
                                    : std::to_string(in6->sin6_scope_id);
            }
        }
        auto it = std::find_if(out.begin(), out.end(), [&](const RawInterface& i) { return i.name == a->ifa_name; });
        // The two listings are separate system calls, so a name may occur only in the second; it
        // is then added at the end.
        if (it == out.end()) {
            out.push_back(RawInterface{a->ifa_name, {}});
            // push_back may reallocate and invalidate `it`, so the iterator is taken again.
            it = std::prev(out.end());
        }
        it->addresses.push_back(std::move(address));
    }
    return out;
}

}  // namespace velmora
