/*
 * Hands out spdlog loggers that share one process-wide sink. get tries spdlog's registry and
 * creates a missing logger under the mutex; install, under the same mutex, sets the sink once and
 * builds the named loggers on it.
 */
#include "velmora/util/Loggers.h"

#include <spdlog/spdlog.h>

#include <mutex>

#include "velmora/util/Mutex.h"

namespace velmora {

namespace {

Mutex& mutex() {
    static Mutex m;
    return m;
}

spdlog::sink_ptr& installedSink() {
    static spdlog::sink_ptr sink;
    return sink;
}

std::shared_ptr<spdlog::logger> create(const std::string& name, const spdlog::sink_ptr& sink) {
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> Loggers::get(const std::string& name) {
    if (auto existing = spdlog::get(name)) return existing;
    LockGuard lock(mutex());
    // Another thread may have registered the name while this one waited, and registering it twice
    // makes spdlog throw.
    if (auto existing = spdlog::get(name)) return existing;
    // Not registered under the name, so a call after install can still create the real logger.
    if (!installedSink()) return spdlog::default_logger();
    auto logger = create(name, installedSink());
    spdlog::register_logger(logger);
    return logger;
}

bool Loggers::install(const std::shared_ptr<spdlog::sinks::sink>& sink, std::span<const char* const> names) {
    LockGuard lock(mutex());
    if (installedSink()) return false;
    installedSink() = sink;
    spdlog::set_default_logger(create("velmora", sink));
    for (const char* name : names) {
        spdlog::drop(name);
        spdlog::register_logger(create(name, sink));
    }
    return true;
}

bool Loggers::installed() {
    LockGuard lock(mutex());
    return installedSink() != nullptr;
}

}  // namespace velmora
