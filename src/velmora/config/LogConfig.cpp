#include "velmora/config/LogConfig.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "velmora/config/ConsoleLogFormatter.h"

namespace velmora {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

spdlog::sink_ptr& consoleSink() {
    static spdlog::sink_ptr sink;
    return sink;
}

// The components that look up their logger by class name.
constexpr const char* kComponentLoggers[] = {
    "ChainSpecHolder", "ConnectionPool",  "Database",   "GenesisHolder", "MessageEncoder",
    "MigrationRunner", "NodeConfigurator", "NodeKeyHolder", "NodeProperties", "NodeRuntime",
    "TaskScheduler",   "TimerThread",
};

std::shared_ptr<spdlog::logger> create(const std::string& name, const spdlog::sink_ptr& sink) {
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

}  // namespace

void LogConfig::configureConsole() {
    std::lock_guard lock(mutex());
    if (consoleSink()) return;
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_formatter(std::make_unique<ConsoleLogFormatter>(::isatty(STDOUT_FILENO) == 1));
    consoleSink() = sink;
    pthread_setname_np(pthread_self(), "main");

    spdlog::set_default_logger(create("velmora", sink));
    for (const char* name : kComponentLoggers) {
        spdlog::drop(name);
        spdlog::register_logger(create(name, sink));
    }
}

std::shared_ptr<spdlog::logger> LogConfig::get(const std::string& name) {
    if (auto existing = spdlog::get(name)) return existing;
    std::lock_guard lock(mutex());
    if (auto existing = spdlog::get(name)) return existing;
    if (!consoleSink()) return spdlog::default_logger();
    auto logger = create(name, consoleSink());
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace velmora
