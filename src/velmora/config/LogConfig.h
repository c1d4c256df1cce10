#pragma once

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace velmora {

// The process's logging: console lines through ConsoleLogFormatter, INFO and above. Loggers are named after
// the classes that log; components look theirs up by name (spdlog::get) and fall back to the default one.
class LogConfig {
public:
    LogConfig() = delete;

    // Installs the console sink on the default logger and on the loggers of every component that logs, and
    // names the calling thread "main". Safe to call again; later calls change nothing.
    static void configureConsole();
    // The named logger, created with the console sink on first use. Safe from any thread.
    static std::shared_ptr<spdlog::logger> get(const std::string& name);
};

}  // namespace velmora
