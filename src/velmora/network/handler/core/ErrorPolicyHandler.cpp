#include "velmora/network/handler/core/ErrorPolicyHandler.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/core/demangle.hpp>
#include <cctype>
#include <string>
#include <typeinfo>

#include "velmora/exception/CoreException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/network/handler/core/ErrorText.h"
#include "velmora/network/transport/Channel.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

// The database client's own error types stay behind db/; its lock failures are known by their texts.
constexpr std::array<std::string_view, 8> kLockFailures = {
    "database is locked",          // SQLite SQLITE_BUSY after the busy timeout
    "database table is locked",    // SQLite SQLITE_LOCKED
    "deadlock detected",           // PostgreSQL 40P01
    "could not serialize access",  // PostgreSQL 40001
    "could not obtain lock",       // PostgreSQL 55P03
    "lock timeout",                // PostgreSQL lock_timeout
    "lock wait timeout",           // servers that say it so
    "deadlock found",
};

std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Stands in for a trace: the error's type and the chain of errors nested in it.
std::string traceOf(const std::exception_ptr& error) {
    std::string trace;
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 8; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            trace +=
                "\n\tat " + boost::core::demangle(typeid(e).name()) + ": " + errorMessage(std::current_exception());
            const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
            current = nested ? nested->nested_ptr() : nullptr;
        } catch (...) {
            trace += "\n\tat (unknown error)";
            current = nullptr;
        }
    }
    return trace;
}

}  // namespace

bool ErrorPolicyHandler::isLockFailure(std::string_view message) noexcept {
    try {
        const std::string lower = lowerCase(message);
        return std::any_of(kLockFailures.begin(), kLockFailures.end(),
                           [&](std::string_view text) { return lower.find(text) != std::string::npos; });
    } catch (...) {
        return false;
    }
}

ErrorPolicyHandler::Outcome ErrorPolicyHandler::classify(const std::exception_ptr& error) noexcept {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SynchronizationException&) {
        return Outcome::IGNORED;
    } catch (const CoreException&) {
        return Outcome::NOTED;
    } catch (const ValidationException& e) {
        // A gossiped transaction this node cannot take now (a nonce ahead, a spent balance) is one an honest
        // peer took: its loss is not the peer's fault, and cutting the peer off costs the consensus messages.
        if (e.dependsOnLocalState() || isLockFailure(e.what())) return Outcome::NOTED;
    } catch (const std::exception& e) {
        if (isLockFailure(e.what())) return Outcome::NOTED;
    } catch (...) {
    }
    return Outcome::CLOSED;
}

ErrorPolicyHandler::Outcome ErrorPolicyHandler::apply(HandlerContext& ctx, const std::exception_ptr& error,
                                                      spdlog::logger& logger) {
    const Outcome outcome = classify(error);
    switch (outcome) {
        case Outcome::IGNORED:
            break;
        case Outcome::NOTED:
            logger.debug("{}", errorMessage(error));
            break;
        case Outcome::CLOSED: {
            Channel& channel = ctx.channel();
            logger.error("Connection error {} with cause: {}{}", channel.remoteAddress(), errorMessage(error),
                         traceOf(error));
            channel.close();
            break;
        }
    }
    return outcome;
}

void ErrorPolicyHandler::errorCaught(HandlerContext& ctx, std::exception_ptr error) {
    apply(ctx, error, *Loggers::get("ErrorPolicyHandler"));
}

}  // namespace velmora
