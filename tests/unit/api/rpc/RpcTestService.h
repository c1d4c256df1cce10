/*
 * Provides a method table with small, predictable methods, so that code calling the table can be
 * tested without a chain behind it. Plain methods answer or throw at once; polls hand back a look
 * function with an interval, and whoever runs the poll repeats the look until it gives a value or
 * throws. One poll is ended by a different method through a shared flag, which needs two calls in
 * flight at the same time.
 */
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/ledger/ScratchDatabase.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"

namespace velmora::test {

// The method table with test methods after velmora_methods: a tip, an echo of the named parameters, one method
// per kind of failure, and a poll that answers on the look it is told (and fails there when told a negative number).
class RpcTestService : public VelmoraRpcService {
public:
    explicit RpcTestService(Database& database) : VelmoraRpcService(database) {
        add("velmora_getTip", {}, "The chain tip", [](const Params&) {
            return Json::object({{"height", Json::number(7)}});
        });
        // Gives back the parameters as they were received, or null when the call had none.
        add("test_echo", {"a", "b", "c"}, "Echo", [](const Params& p) { return p.all() ? *p.all() : Json::null(); });
        add("test_nothing", {}, "Null result", [](const Params&) { return Json::null(); });
        add("test_inTx", {}, "Read transaction open",
            [](const Params&) { return Json::boolean(Database::hasTransaction() && Database::currentIsReadOnly()); });
        // Registered with Tx::NONE, unlike test_inTx, which keeps the default mode; together the
        // two answers show whether the mode given at registration is respected.
        add(
            "test_noTx", {}, "No transaction", [](const Params&) { return Json::boolean(Database::hasTransaction()); },
            Tx::NONE);
        // An unknown kind falls through to a null result and does not fail, so a misspelt kind
        // shows up as an unexpected success.
        add("test_fail", {"kind"}, "Fails by kind", [](const Params& p) -> Json {
            const std::string kind = p.string("kind");
            if (kind == "rpc") throw RpcException(-32003, "At most 100 blocks per call");
            if (kind == "notFound") throw NotFoundException("Block 9 not found");
            if (kind == "notFoundEmpty") throw NotFoundException("");
            if (kind == "validationTyped") throw ValidationException("Bad nonce", ExceptionType::INVALID_NONCE);
            if (kind == "validation") throw ValidationException("Invalid transfer transaction");
            if (kind == "core") throw CoreException("Pool is full");
            if (kind == "argument") throw std::invalid_argument("Character x is neither a decimal digit");
            if (kind == "sync") throw SynchronizationException("Application is not synchronized!");
            if (kind == "other") throw std::runtime_error("disk on fire");
            return Json::null();
        });
        // A wait that only another call ends.
        addPoll("test_waitForRelease", {}, "Waits for test_release", [this](const Params&) {
            return RpcPoll{[this]() -> std::optional<Json> {
                               if (!released.load()) return std::nullopt;
                               return Json::string("released");
                           },
                           5};
        });
        // Needs no transaction, as it only sets the flag that the waiting poll reads on its next
        // look.
        add(
            "test_release", {}, "Ends test_waitForRelease",
            [this](const Params&) {
                released.store(true);
                return Json::boolean(true);
            },
            Tx::NONE);
        addPoll("test_poll", {"looks"}, "Answers on the given look", [this](const Params& p) {
            const int64_t wanted = p.longValue("looks");
            // The counter is shared because the look function may be copied; with a plain captured
            // number each copy would count from zero. Each call of the method gets a counter of
            // its own.
            auto count = std::make_shared<int64_t>(0);
            return RpcPoll{[count, wanted, this]() -> std::optional<Json> {
                               looks.fetch_add(1);
                               // With 3, two looks give nothing and the third answers 3; with -3
                               // the third look throws instead. With 0 or 1 the first look already
                               // answers 1.
                               if (++*count < (wanted < 0 ? -wanted : wanted)) return std::nullopt;
                               if (wanted < 0) throw RpcException(-32003, "gave up");
                               return Json::number(*count);
                           },
                           0};
        });
    }

    // Adds up the looks of all test_poll calls on this service, unlike the counter of a single
    // call, and is not set back here.
    std::atomic<int> looks{0};
    // Stays set once released, so a later test_waitForRelease on the same service answers on its
    // first look.
    std::atomic<bool> released{false};
};

}  // namespace velmora::test
