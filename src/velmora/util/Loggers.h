#pragma once

#include <memory>
#include <span>
#include <string>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace velmora {

// Loggers are named after the classes that log; code looks its own up by name and falls back to the default
// logger until the process has installed its sink.
class Loggers {
public:
    Loggers() = delete;

    // The named logger, created on the installed sink on first use. Safe from any thread.
    static std::shared_ptr<spdlog::logger> get(const std::string& name);
    // Makes the sink the process's: a new default logger and the named loggers (replacing any of that name)
    // write to it at INFO and above. Only the first call installs; later calls change nothing and give false.
    static bool install(const std::shared_ptr<spdlog::sinks::sink>& sink, std::span<const char* const> names);
    // Whether a sink has been installed.
    static bool installed();
};

}  // namespace velmora
