/*
 * Runs the node process from start to an ordered stop. run blocks the stop signals, loads the
 * settings, prints the banner, sets up logging and then starts the runtime, after which the main
 * thread sleeps until a signal arrives. main is the outer guard for what run lets through. The
 * exit status is 0 after a normal stop and 1 after a caught exception.
 */
#include <pthread.h>
#include <signal.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "velmora/component/core/genesis/GenesisMismatchException.h"
#include "velmora/config/Banner.h"
#include "velmora/config/LogConfig.h"
#include "velmora/config/NodeRuntime.h"
#include "velmora/property/Settings.h"
#include "velmora/util/Loggers.h"

namespace {

// SIGINT and SIGTERM are blocked in every thread (threads inherit the mask) and taken by sigwait on the main
// thread, so no handler ever runs on an arbitrary thread.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

int waitForStopSignal(const sigset_t& set) {
    int signal = 0;
    // sigwait returns an error number instead of a signal when it fails, so the wait is repeated
    // until one is taken.
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

int run(int argc, char** argv) {
    const sigset_t signals = stopSignals();
    // Has to precede the runtime: a thread created before this call would not inherit the mask,
    // and the signal's default action could then end the process without runtime.stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto log = [] {
        velmora::LogConfig::configureConsole();
        return velmora::Loggers::get("NodeRuntime");
    };
    try {
        velmora::Settings settings = velmora::Settings::fromProcess(argc, argv);
        const std::string banner = velmora::Banner::text(settings);
        std::fwrite(banner.data(), 1, banner.size(), stdout);
        std::fflush(stdout);
        velmora::LogConfig::configure(settings);
        // The settings are moved away here, so the steps that read them come first.
        velmora::NodeRuntime runtime(std::move(settings));
        runtime.start();
        const int signal = waitForStopSignal(signals);
        log()->info("Received {}, stopping", signal == SIGINT ? "SIGINT" : "SIGTERM");
        runtime.stop();
        log()->info("Node stopped");
        return 0;
    } catch (const velmora::GenesisMismatchException&) {
        // Already logged with what to fix.
        log()->error("Start stopped: the genesis does not match");
    } catch (const std::exception& e) {
        log()->error("Start failed: {}", e.what());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-node: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "velmora-node: unexpected failure\n");
    }
    return 1;
}
