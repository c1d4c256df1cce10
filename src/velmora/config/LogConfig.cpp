/*
 * Builds the process's tree of spdlog sinks and hands it to Loggers. configure puts the console
 * sink and a group of file sinks under one distributing sink, so a log line is offered to both
 * branches, and each file sits behind a filter for a single level. configureConsole installs the
 * console branch alone. Whichever of the two installs first decides the sinks, since later calls
 * change nothing.
 */
#include "velmora/config/LogConfig.h"

#include <pthread.h>
#include <pwd.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "velmora/config/ConsoleLogFormatter.h"
#include "velmora/config/ExactLevelSink.h"
#include "velmora/config/FileLogFormatter.h"
#include "velmora/config/RollingFileSink.h"
#include "velmora/property/Settings.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

// The components that look up their logger by class name.
constexpr const char* kComponentLoggers[] = {
    "ChainSpecHolder",  "ConnectionPool", "Database",       "GenesisHolder", "MessageEncoder", "MigrationRunner",
    "NodeConfigurator", "NodeKeyHolder",  "NodeProperties", "NodeRuntime",   "TaskScheduler",  "TimerThread",
};

struct LogFile {
    const char* baseName;
    spdlog::level::level_enum level;
};

constexpr LogFile kLogFiles[] = {
    {"AppInfo", spdlog::level::info},
    {"AppWarn", spdlog::level::warn},
    {"AppError", spdlog::level::err},
};

std::shared_ptr<spdlog::sinks::sink> consoleSink() {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    // The terminal test runs once, when the sink is built. Formatters are set on the leaf sinks
    // because set_formatter on a dist_sink is passed down to its children and would replace both
    // the console and the file format.
    sink->set_formatter(std::make_unique<ConsoleLogFormatter>(::isatty(STDOUT_FILENO) == 1));
    return sink;
}

void install(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    if (Loggers::install(sink, kComponentLoggers)) pthread_setname_np(pthread_self(), "main");
}

}  // namespace

void LogConfig::configureConsole() { install(consoleSink()); }

void LogConfig::configure(const Settings& settings) {
    // Tested first, so a repeated call builds no second set of file sinks.
    if (Loggers::installed()) return;
    // Outside the try block, so a missing home directory is reported in homeDirectory's own words.
    const std::filesystem::path directory = logDirectory(settings, homeDirectory());
    std::shared_ptr<spdlog::sinks::sink> files;
    try {
        files = fileSinks(directory);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot open the log files in " + directory.string() + ": " + e.what());
    }
    auto both = std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector{consoleSink(), files});
    install(both);
}

std::filesystem::path LogConfig::logDirectory(const Settings& settings, const std::filesystem::path& home) {
    std::string name = settings.getText(NODE_NAME_KEY).value_or("");
    // Unset and empty names both end here: with home /srv/n the result is /srv/n/logs/node_first.
    if (name.empty()) name = DEFAULT_NODE_NAME;
    return home / "logs" / name;
}

std::filesystem::path LogConfig::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    // The strings of entry point into this buffer, so it must live until pw_dir has been copied
    // into the returned path.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    throw std::runtime_error("Cannot find the home directory for the log files: HOME is not set");
}

std::shared_ptr<spdlog::sinks::sink> LogConfig::fileSinks(const std::filesystem::path& directory) {
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    for (const LogFile& file : kLogFiles) {
        auto rolling = std::make_shared<RollingFileSink>(directory, file.baseName);
        rolling->set_formatter(std::make_unique<FileLogFormatter>());
        // The formatter has to be set before this line, because the move leaves rolling null.
        sinks.push_back(std::make_shared<ExactLevelSink>(file.level, std::move(rolling)));
    }
    return std::make_shared<spdlog::sinks::dist_sink_mt>(std::move(sinks));
}

}  // namespace velmora
