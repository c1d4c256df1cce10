#include "velmora/config/LogConfig.h"

#include <pthread.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <memory>

#include "velmora/config/ConsoleLogFormatter.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

// The components that look up their logger by class name.
constexpr const char* kComponentLoggers[] = {
    "ChainSpecHolder",  "ConnectionPool", "Database",       "GenesisHolder", "MessageEncoder", "MigrationRunner",
    "NodeConfigurator", "NodeKeyHolder",  "NodeProperties", "NodeRuntime",   "TaskScheduler",  "TimerThread",
};

}  // namespace

void LogConfig::configureConsole() {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_formatter(std::make_unique<ConsoleLogFormatter>(::isatty(STDOUT_FILENO) == 1));
    if (Loggers::install(sink, kComponentLoggers)) pthread_setname_np(pthread_self(), "main");
}

}  // namespace velmora
