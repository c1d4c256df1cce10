#pragma once

namespace velmora {

// The process's logging: console lines through ConsoleLogFormatter, INFO and above. Code that logs looks its
// logger up through Loggers.
class LogConfig {
public:
    LogConfig() = delete;

    // Installs the console sink on the default logger and on the loggers of every component that logs, and
    // names the calling thread "main". Safe to call again; later calls change nothing.
    static void configureConsole();
};

}  // namespace velmora
