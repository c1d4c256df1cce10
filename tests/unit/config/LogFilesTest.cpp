/*
 * Tests the log files of a node: which directory they go to, which level each file takes, and how
 * a file is rolled by date and by size. Most tests write to a fresh temporary directory, close the
 * sink or logger by leaving a block, and then compare the file names and contents on disk. Rolling
 * is driven by events with a time set by hand, so no test waits for a day to pass. The last test
 * writes from several threads and checks that no line is lost, doubled or split.
 */
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmora/config/FileLogFormatter.h"
#include "velmora/config/LogConfig.h"
#include "velmora/config/RollingFileSink.h"
#include "velmora/property/Settings.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Owns a directory of its own for one test and removes it with all its contents at the end. A test
// must close its sinks before this object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmora-logs-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code does not throw, which matters in a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sorted set, because a directory is listed in no particular order.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Local noon of the day, so that the date is the same in every time zone's calendar.
spdlog::log_clock::time_point noonOf(int year, int month, int day) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: 2026-12-26 is stored as 126, 11, 26.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    // Lets mktime() work out whether daylight saving time applies on that day.
    local.tm_isdst = -1;
    return spdlog::log_clock::from_time_t(std::mktime(&local));
}

// Goes to the sink directly with a chosen time, past any logger, since a logger would stamp the
// event with the current time.
void write(RollingFileSink& sink, spdlog::log_clock::time_point time, const std::string& text) {
    const std::string logger = "RollingTest";
    spdlog::details::log_msg msg(time, spdlog::source_loc{}, spdlog::string_view_t(logger.data(), logger.size()),
                                 spdlog::level::info, spdlog::string_view_t(text.data(), text.size()));
    sink.log(msg);
}

TEST(LogConfigTest, TheNodeNameChoosesTheDirectoryUnderTheHome) {
    struct Case {
        std::vector<std::string> args;
        std::string directory;
    };
    // A profile name gets the prefix "node_", an explicit node name is used as it is, and an empty
    // one falls back to the default instead of putting the files in "logs" itself.
    const Case cases[] = {
        {{}, "node_first"},
        {{"--profile=third"}, "node_third"},
        {{"--velmora.node-name=node_alpha"}, "node_alpha"},
        {{"--velmora.node-name="}, "node_first"},
    };
    for (const Case& c : cases) {
        const Settings settings = Settings::load(c.args, {});
        EXPECT_EQ(LogConfig::logDirectory(settings, "/home/op"), fs::path("/home/op/logs") / c.directory)
            << (c.args.empty() ? "no arguments" : c.args[0]);
    }
}

TEST(LogConfigTest, EachFileTakesOneLevelInTheFileLineLayout) {
    TempDir home;
    // Neither "logs" nor "node_t" exists yet; fileSinks() has to create both.
    const fs::path dir = home.path() / "logs" / "node_t";
    {
        spdlog::logger logger("velmora.component.core.genesis.GenesisHolderExtended", LogConfig::fileSinks(dir));
        // The logger lets every level through, so what is missing from a file was held back by
        // that file's sink.
        logger.set_level(spdlog::level::trace);
        logger.debug("not for files");
        logger.info("seeded {}", 1);
        logger.warn("careful");
        logger.error("broken");
        logger.critical("very broken");
        logger.flush();
    }
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"AppInfo.log", "AppWarn.log", "AppError.log"}));

    const std::string stamp = "\033\\[35m\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\033\\[0m ";
    const std::string name = "mponent.core.genesis.GenesisHolderExtended";
    // The text above has 42 characters; its last 36 are "t.core.genesis.GenesisHolderExtended".
    // The full logger name ends the same way, so this is what the layout must show.
    const std::string shortName = name.substr(name.size() - 36);
    struct Case {
        const char* file;
        std::string lines;
    };
    // Each pattern covers the whole file, so a line of another level fails the match. A critical
    // event has no file of its own and appears as ERROR beside the error. The debug line appears
    // nowhere.
    const Case cases[] = {
        {"AppInfo.log", stamp + "INFO  " + shortName + " - seeded 1\n"},
        {"AppWarn.log", stamp + "WARN  " + shortName + " - careful\n"},
        {"AppError.log",
         stamp + "ERROR " + shortName + " - broken\n" + stamp + "ERROR " + shortName + " - very broken\n"},
    };
    for (const Case& c : cases) {
        const std::string text = read(dir / c.file);
        EXPECT_TRUE(std::regex_match(text, std::regex(c.lines))) << c.file << ": " << text;
    }
}

TEST(LogConfigTest, ADirectoryThatCannotBeMadeIsAnError) {
    TempDir home;
    { std::ofstream(home.path() / "logs") << "a file where the directory should be\n"; }
    // Fails because a plain file stands where the parent directory would have to be.
    EXPECT_ANY_THROW(LogConfig::fileSinks(home.path() / "logs" / "node_first"));
}

TEST(RollingFileSinkTest, RolledFilesAreNamedByTheDateOfTheirLinesAndASequence) {
    // The sequence starts at 0 and is written without padding, while month and day have two
    // digits.
    EXPECT_EQ(RollingFileSink::rolledName("AppInfo", "2026-12-26", 0), "AppInfo-2026-12-26.0.log");
    EXPECT_EQ(RollingFileSink::rolledName("AppError", "2027-01-02", 12), "AppError-2027-01-02.12.log");
    EXPECT_EQ(RollingFileSink::localDate(noonOf(2026, 2, 3)), "2026-02-03");
}

TEST(RollingFileSinkTest, RollsDailyAndBySize) {
    const auto day1 = noonOf(2026, 12, 26);
    const auto day2 = noonOf(2026, 12, 27);
    // Each line is 51 bytes: a limit of 150 holds two of them.
    const std::uintmax_t limit = 150;
    struct Line {
        spdlog::log_clock::time_point time;
        std::string text;
    };
    struct Case {
        const char* what;
        std::vector<Line> lines;
        // File name -> the messages it holds, in order.
        std::vector<std::pair<std::string, std::vector<std::string>>> files;
    };
    // A roll happens before the line that would not fit. With five lines on one day, c would
    // exceed the limit, so a and b move to sequence 0; e then sends c and d to sequence 1 and
    // stays in AppInfo.log. A change of date rolls the file even when it has room, as with the
    // lone c in the last case.
    const Case cases[] = {
        {"one day within the limit", {{day1, "a"}, {day1, "b"}}, {{"AppInfo.log", {"a", "b"}}}},
        {"a new date rolls the file under the old date",
         {{day1, "a"}, {day2, "b"}},
         {{"AppInfo-2026-12-26.0.log", {"a"}}, {"AppInfo.log", {"b"}}}},
        {"the size limit rolls with the next sequence number of the date",
         {{day1, "a"}, {day1, "b"}, {day1, "c"}, {day1, "d"}, {day1, "e"}},
         {{"AppInfo-2026-12-26.0.log", {"a", "b"}}, {"AppInfo-2026-12-26.1.log", {"c", "d"}}, {"AppInfo.log", {"e"}}}},
        {"the sequence starts again on a new date",
         {{day1, "a"}, {day1, "b"}, {day1, "c"}, {day2, "d"}, {day2, "e"}, {day2, "f"}},
         {{"AppInfo-2026-12-26.0.log", {"a", "b"}},
          {"AppInfo-2026-12-26.1.log", {"c"}},
          {"AppInfo-2026-12-27.0.log", {"d", "e"}},
          {"AppInfo.log", {"f"}}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        {
            // The block ends before the files are read, so the sink has been destroyed and its
            // output is on disk.
            RollingFileSink sink(dir.path(), "AppInfo", limit);
            sink.set_formatter(std::make_unique<FileLogFormatter>());
            for (const Line& line : c.lines) write(sink, line.time, line.text);
        }
        std::set<std::string> expectedNames;
        for (const auto& [file, messages] : c.files) {
            expectedNames.insert(file);
            std::string pattern;
            // "[^\n]*" cannot cross a line end, so the match demands exactly these messages, one
            // to a line and in this order.
            for (const std::string& m : messages) pattern += "[^\n]* RollingTest - " + m + "\n";
            const std::string text = read(dir.path() / file);
            EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << c.what << ", " << file << ": " << text;
        }
        // Comparing the full set of names also catches a file that should not be there.
        EXPECT_EQ(filesIn(dir.path()), expectedNames) << c.what;
    }
}

TEST(RollingFileSinkTest, ContinuesAnEarlierRunsFileAndKeepsEarlierRolledFiles) {
    TempDir dir;
    const auto day1 = noonOf(2026, 12, 26);
    const auto day2 = noonOf(2026, 12, 27);
    {
        RollingFileSink sink(dir.path(), "AppWarn");
        sink.set_formatter(std::make_unique<FileLogFormatter>());
        write(sink, day1, "first run");
    }
    // A rolled file of that date from before: the roll takes the next sequence number.
    { std::ofstream(dir.path() / "AppWarn-2026-12-26.0.log") << "older\n"; }
    // The earlier run's file was last changed on day 1.
    fs::last_write_time(
        dir.path() / "AppWarn.log",
        std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::system_clock::duration>(day1)));
    {
        RollingFileSink sink(dir.path(), "AppWarn");
        sink.set_formatter(std::make_unique<FileLogFormatter>());
        // Has to be appended to the first run's file, not start a new one: both lines are expected
        // together in the rolled file below.
        write(sink, day1, "same day");
        // Rolls the file under day 1. Sequence 0 is taken by the older file, which must not be
        // overwritten, so the roll uses 1.
        write(sink, day2, "next day");
    }
    EXPECT_EQ(read(dir.path() / "AppWarn-2026-12-26.0.log"), "older\n");
    EXPECT_TRUE(std::regex_match(read(dir.path() / "AppWarn-2026-12-26.1.log"),
                                 std::regex("[^\n]* - first run\n[^\n]* - same day\n")));
    EXPECT_TRUE(std::regex_match(read(dir.path() / "AppWarn.log"), std::regex("[^\n]* - next day\n")));
}

TEST(RollingFileSinkTest, LinesFromManyThreadsStayWholeAndEachIsKeptOnce) {
    TempDir dir;
    // Small enough to force many rolls while the threads write: a line here has 65 to 67 bytes, so
    // at most 15 fit in a file and the 600 lines need at least 40 files.
    const std::uintmax_t limit = 1000;
    constexpr int kThreads = 4;
    constexpr int kLines = 150;
    {
        auto sink = std::make_shared<RollingFileSink>(dir.path(), "AppInfo", limit);
        sink->set_formatter(std::make_unique<FileLogFormatter>());
        spdlog::logger logger("RollingTest", sink);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while threads run. The logger can
            // be captured by reference, since all threads are joined before it is destroyed.
            threads.emplace_back([&logger, t] {
                for (int n = 0; n < kLines; ++n) logger.info("thread {} line {}", t, n);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    // The whole line must match, so two lines run together or one cut short fail. The two groups
    // give the thread and line number.
    const std::regex line("\033\\[35m[^\n]*\033\\[0m INFO  RollingTest - thread (\\d) line (\\d+)");
    std::set<std::string> seen;
    std::size_t lineCount = 0;
    for (const std::string& name : filesIn(dir.path())) {
        const std::string text = read(dir.path() / name);
        EXPECT_LE(text.size(), limit) << name;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            // Has to stop the test: with end at npos, end + 1 would wrap to 0 and the loop would
            // start the file again without end.
            ASSERT_NE(end, std::string::npos) << name << " ends inside a line";
            const std::string one = text.substr(start, end - start);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(one, m, line)) << name << ": " << one;
            seen.insert(m[1].str() + "/" + m[2].str());
            ++lineCount;
            start = end + 1;
        }
    }
    EXPECT_EQ(lineCount, static_cast<std::size_t>(kThreads * kLines));
    // Both counts are needed. One line lost and another written twice would still give 600 lines,
    // but only 599 different ones.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace velmora
