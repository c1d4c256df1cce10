#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace spdlog::sinks {
class sink;
}

namespace velmora {

class Settings;

// The process's logging: console lines through ConsoleLogFormatter and three log files per node, INFO and
// above. Code that logs looks its logger up through Loggers.
class LogConfig {
public:
    static constexpr const char* NODE_NAME_KEY = "velmora.node-name";
    static constexpr const char* DEFAULT_NODE_NAME = "node_first";

    LogConfig() = delete;

    // Installs the console sink on the default logger and on the loggers of every component that logs, and
    // names the calling thread "main". Safe to call again; later calls change nothing.
    static void configureConsole();
    // The same with the log files of logDirectory beside the console. std::runtime_error naming the directory
    // when the files cannot be opened. Does nothing when logging is installed already.
    static void configure(const Settings& settings);

    // <home>/logs/<node name>, the node name from velmora.node-name.
    static std::filesystem::path logDirectory(const Settings& settings, const std::filesystem::path& home);
    // $HOME, or the user's home directory from the password database when it is unset.
    static std::filesystem::path homeDirectory();
    // AppInfo.log, AppWarn.log and AppError.log in the directory, each taking the lines of its one level.
    static std::shared_ptr<spdlog::sinks::sink> fileSinks(const std::filesystem::path& directory);
};

}  // namespace velmora
