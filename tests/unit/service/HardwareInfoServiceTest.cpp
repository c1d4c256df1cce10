/*
 * Checks how the hardware report is read from the proc and sys trees and how its parts are
 * formatted. Most tests build a small fake host in a temporary directory, point a service at it
 * and compare the parsed values; network interfaces come from a function passed in, not from the
 * file tree. A new service is made for each question, so a test may rewrite a file between two of
 * them. The last test runs on the real host, so it checks only relations and the loopback
 * interface, not fixed sizes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "velmora/service/HardwareInfoService.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Raw = HardwareInfoService::RawAddress;

// Two processors of one package with two hyper-threads each: 4 logical, 2 physical cores.
constexpr const char* CPUINFO_SMT = R"(processor	: 0
vendor_id	: GenuineIntel
cpu family	: 6
model		: 158
model name	: Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz
physical id	: 0
core id		: 0

processor	: 1
model		: 158
model name	: Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz
physical id	: 0
core id		: 1

processor	: 2
model		: 158
model name	: Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz
physical id	: 0
core id		: 0

processor	: 3
model		: 158
model name	: Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz
physical id	: 0
core id		: 1
)";

// No model number, no frequency in the name and no topology.
constexpr const char* CPUINFO_BARE = R"(processor	: 0
model name	: AMD EPYC Processor

processor	: 1
model name	: AMD EPYC Processor
)";

// MemFree differs from MemAvailable on purpose: the expected free memory is the available figure,
// 8192000 kB, and the used one is 16384000 - 8192000 = 8192000 kB.
constexpr const char* MEMINFO = R"(MemTotal:       16384000 kB
MemFree:         1000000 kB
MemAvailable:    8192000 kB
Buffers:          100000 kB
)";

// A fake host: /proc and /sys under a temporary root.
class HardwareInfoServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // directories.
        root_ = fs::temp_directory_path() / ("velmora-hw-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left behind.
        fs::remove_all(root_);
        fs::create_directories(root_ / "proc");
        fs::create_directories(root_ / "sys/block");
        write("proc/cpuinfo", CPUINFO_SMT);
        write("proc/meminfo", MEMINFO);
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup cannot fail a test.
        fs::remove_all(root_, ec);
    }
    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        // The temporary stream truncates an existing file and is closed at the end of the
        // statement, so the text is complete before a service reads it.
        std::ofstream(root_ / relative) << text;
    }
    // A block device; physical ones have a device link.
    void disk(const std::string& name, const std::string& sectors, bool physical) {
        write(fs::path("sys/block") / name / "size", sectors + "\n");
        // The directory stands in for the link; without it a name counts as a virtual device and
        // is left out.
        if (physical) fs::create_directories(root_ / "sys/block" / name / "device");
    }
    HardwareInfoService service(HardwareInfoService::InterfaceLister lister = {}) {
        // Without a lister the fake host has no interfaces, which keeps the real machine's network
        // out of the result.
        if (!lister) lister = [] { return std::vector<HardwareInfoService::RawInterface>{}; };
        return HardwareInfoService(root_, std::move(lister));
    }

    fs::path root_;
};

TEST_F(HardwareInfoServiceTest, TheProcessorIsItsModelNumberNominalFrequencyAndPhysicalCores) {
    // Cores are distinct pairs of physical id and core id: the four processors give only (0,0) and
    // (0,1), so 2.
    EXPECT_EQ(service().cpuInfo(), (CpuInfo{"158", 3'700'000'000, 2}));
    write("proc/cpuinfo", CPUINFO_BARE);
    // Without topology lines each processor counts as a core. A missing model number reads as "?"
    // and an unknown frequency as -1.
    EXPECT_EQ(service().cpuInfo(), (CpuInfo{"?", -1, 2}));
}

TEST(HardwareFrequencyTest, TheFrequencyIsTheSuffixAfterAnAtSign) {
    // The suffix needs "@ ", a number and a GHz or MHz unit at the end, with trailing blanks
    // allowed. A decimal point must have digits after it, and fractions of a hertz are dropped:
    // 1.234567891234 GHz is 1,234,567,891 Hz.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", 2'400'000'000},
        {"Some CPU @ 3.20GHz", 3'200'000'000},
        {"Some CPU @ 3.2GHz", 3'200'000'000},
        {"Some CPU @ 3GHz", 3'000'000'000},
        {"Old CPU @ 800MHz", 800'000'000},
        {"Odd CPU @ 1.234567891234GHz", 1'234'567'891},
        {"Some CPU @ 3.20GHz  ", 3'200'000'000},
        {"AMD Ryzen 9 5950X 16-Core Processor", -1},
        {"Some CPU @3.20GHz", -1},
        {"Some CPU @ 3.20", -1},
        {"Some CPU @ GHz", -1},
        {"Some CPU @ 3.GHz", -1},
        {"Some CPU @ 3.20GHz turbo", -1},
        {"", -1},
    };
    for (const auto& [name, hz] : cases) {
        EXPECT_EQ(HardwareInfoService::frequencyOf(name), hz) << name;
    }
}

TEST_F(HardwareInfoServiceTest, MemoryIsTotalAndAvailableInBytes) {
    const RamInfo ram = service().ramInfo();
    // The file counts in units of 1024 bytes, so 16384000 kB is 16,777,216,000 bytes.
    EXPECT_EQ(ram, (RamInfo{8'192'000LL * 1024, 8'192'000LL * 1024, 16'384'000LL * 1024}));
    EXPECT_EQ(ram.used + ram.free, ram.total);
    // Without MemAvailable there is nothing to compute the free share from, so the call throws and
    // does not guess.
    write("proc/meminfo", "MemTotal: 100 kB\n");
    EXPECT_THROW(service().ramInfo(), std::runtime_error);
}

TEST_F(HardwareInfoServiceTest, DisksArePhysicalBlockDevicesSummedIntoTheReport) {
    EXPECT_EQ(service().hardwareInfo().totalStorageSize, 0);  // no disk
    disk("sdb", "2048", true);
    disk("nvme0n1", "1000215216", true);
    disk("loop0", "999999", false);
    disk("dm-0", "777", false);
    const auto disks = service().diskStorageInfo();
    // Sizes are in sectors of 512 bytes: 2048 sectors are 1,048,576 bytes. The list is ordered by
    // name, although sdb was created first.
    EXPECT_EQ(disks, (std::vector<StorageInfo>{{"nvme0n1", 1000215216LL * 512}, {"sdb", 2048 * 512}}));
    EXPECT_EQ(service().hardwareInfo().totalStorageSize, 1000215216LL * 512 + 2048 * 512);
    disk("sdc", "garbage", true);
    // One unreadable size on a physical disk fails the whole report, so no total that is too small
    // gets out.
    EXPECT_THROW(service().hardwareInfo(), std::runtime_error);
}

TEST(HardwareAddressTest, AddressesAreWrittenInFullWithTheirScope) {
    const auto v6 = [](std::initializer_list<uint8_t> bytes, std::string scope) {
        Raw a;
        a.ipv6 = true;
        std::copy(bytes.begin(), bytes.end(), a.bytes.begin());
        a.scope = std::move(scope);
        return a;
    };
    Raw v4;
    // An IPv4 address uses only the first 4 of the bytes; the ipv6 flag decides how they are read.
    std::copy_n(std::initializer_list<uint8_t>{192, 168, 0, 254}.begin(), 4, v4.bytes.begin());
    // IPv6 is written as eight hex groups without leading zeros and without "::" shortening, so
    // bytes 0a 00 give "a00". A scope is appended after "%".
    const std::vector<std::pair<Raw, std::string>> cases = {
        {v4, "192.168.0.254"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, ""), "0:0:0:0:0:0:0:1"},
        {v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x0a, 0x00, 0x27, 0xff, 0xfe, 0x4e, 0x66, 0xa1}, "eth0"),
         "fe80:0:0:0:a00:27ff:fe4e:66a1%eth0"},
        {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""), "2001:db8:0:0:0:0:0:0"},
    };
    for (const auto& [raw, text] : cases) EXPECT_EQ(HardwareInfoService::formatAddress(raw), text);
}

TEST_F(HardwareInfoServiceTest, EveryInterfaceIsListedInOrderWithItsAddresses) {
    const auto lister = [] {
        Raw lo4;
        lo4.bytes = {127, 0, 0, 1};
        Raw lo6;
        lo6.ipv6 = true;
        lo6.bytes[15] = 1;
        // tunl0 has no address and must still be listed, with an empty list.
        return std::vector<HardwareInfoService::RawInterface>{{"lo", {lo4, lo6}}, {"tunl0", {}}};
    };
    EXPECT_EQ(service(lister).networksInfo(),
              (std::vector<NetworkInfo>{{"lo", {"127.0.0.1", "0:0:0:0:0:0:0:1"}}, {"tunl0", {}}}));
    const auto failing = []() -> std::vector<HardwareInfoService::RawInterface> {
        throw std::runtime_error("no interface list");
    };
    // A failure to list interfaces passes through the report and does not show up as a host
    // without networks.
    EXPECT_THROW(service(failing).hardwareInfo(), std::runtime_error);
}

TEST_F(HardwareInfoServiceTest, TheReportIsWrittenWithItsFieldsInOrder) {
    const auto lister = [] {
        Raw lo4;
        lo4.bytes = {127, 0, 0, 1};
        return std::vector<HardwareInfoService::RawInterface>{{"lo", {lo4}}};
    };
    disk("sda", "4", true);
    // Compared as text because field order is part of what is tested. The disk of 4 sectors gives
    // 4 * 512 = 2048 bytes.
    EXPECT_EQ(service(lister).hardwareInfo().toJson().write(),
              R"({"cpu":{"model":"158","frequency":3700000000,"numberOfCores":2},)"
              R"("ram":{"free":8388608000,"used":8388608000,"total":16777216000},"totalStorageSize":2048,)"
              R"("networks":[{"interfaceName":"lo","addresses":["127.0.0.1"]}]})");
}

// The real host: the loopback interface is there with both loopback addresses (when IPv6 is on).
TEST(HardwareHostTest, TheHostReportListsTheLoopbackInterface) {
    const HardwareInfo info = HardwareInfoService().hardwareInfo();
    EXPECT_EQ(info.ram.used + info.ram.free, info.ram.total);
    EXPECT_GT(info.cpu.numberOfCores, 0);
    const auto lo = std::find_if(info.networks.begin(), info.networks.end(),
                                 [](const NetworkInfo& n) { return n.interfaceName == "lo"; });
    ASSERT_NE(lo, info.networks.end());
    EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), "127.0.0.1"), lo->addresses.end());
    // The kernel provides this file only with IPv6 present, so hosts without it skip the second
    // check.
    if (fs::exists("/proc/net/if_inet6")) {
        EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), "0:0:0:0:0:0:0:1"), lo->addresses.end());
    }
}

}  // namespace
}  // namespace velmora
