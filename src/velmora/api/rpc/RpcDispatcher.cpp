/*
 * Parses a JSON-RPC body, runs its requests one after another and hands over one answer text.
 * handleAsync checks the limits and fills a Batch; proceed walks it, calling start for each item,
 * and leaves the thread whenever a call has to wait. The `later` callback brings it back to look
 * again, and the shared Batch keeps the position and the answers meanwhile. handle drives the same
 * run while blocking its own thread, and handleOne does so for a single parsed request. The
 * dispatcher must outlive any pending wait, because the callbacks point back to it.
 */
#include "velmora/api/rpc/RpcDispatcher.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "velmora/api/rpc/VelmoraRpcService.h"

namespace velmora {

namespace {

RpcError error(int32_t code, std::string message) { return RpcError{code, std::move(message), std::nullopt}; }

std::string failText(int32_t code, std::string message) {
    return RpcResponse::fail(std::nullopt, error(code, std::move(message))).toJson().write();
}

Json::ReadOptions bodyReadOptions() {
    Json::ReadOptions options;
    options.maxDepth = RpcDispatcher::MAX_DEPTH;
    options.maxNumberLength = RpcDispatcher::MAX_NUMBER_LENGTH;
    options.stopAfterFirstValue = true;
    // The reader's own size limit is lifted because handleAsync has already measured the body
    // against the configured one.
    options.maxBytes = SIZE_MAX;
    return options;
}

}  // namespace

// One request object, checked and run up to its answer or up to the first look of a poll that waits.
struct RpcDispatcher::Started {
    std::optional<RpcResponse> response;  // the answer, when one is due and known
    bool notification = false;
    std::optional<Json> id;
    std::shared_ptr<RpcPoll> poll;  // set while the call waits
};

struct RpcDispatcher::Batch {
    std::vector<Json> items;
    bool isArray = false;
    // Index of the item being run. It moves on once that item is settled, so a run resumed after a
    // wait continues with the right one.
    std::size_t next = 0;
    std::vector<Json> answers;
    Interceptor intercept;
    Later later;
    Done done;
    bool finished = false;

    // `done` runs once, even when it throws and a caller's handler would report that as a failure.
    void finish(std::optional<std::string> answer, std::exception_ptr failure) {
        if (finished) return;
        finished = true;
        done(std::move(answer), failure);
    }
};

RpcDispatcher::RpcDispatcher(const VelmoraRpcService& rpc, const ApiRateLimitProperties& limits)
    : rpc_(rpc), limits_(limits) {}

std::string RpcDispatcher::tooLargeAnswer(int32_t limit) {
    return failText(RpcErrors::INVALID_REQUEST, "Request too large (max " + std::to_string(limit) + " bytes)");
}

RpcDispatcher::Started RpcDispatcher::start(const Json& node, const Interceptor& intercept) const {
    Started s;
    // Without an object there is no id to look for, so this case is answered with no id and not
    // taken for a notification. The batch [1, 2] gives two such errors.
    if (!node.isObject()) {
        s.response =
            RpcResponse::fail(std::nullopt, error(RpcErrors::INVALID_REQUEST, "Invalid request: not an object"));
        return s;
    }
    const Json* idMember = node.find("id");
    // A missing id makes a notification, but an id of null does not: `"id": null` leaves s.id
    // empty and is still answered.
    s.notification = idMember == nullptr;
    if (idMember != nullptr && !idMember->isNull()) s.id = *idMember;
    // Number ids come back by their value, as a double holds it (1.50 as 1.5).
    if (s.id && s.id->isNumber()) s.id = Json::number(std::string_view(rpcNumberText(*s.id)));

    const Json* version = node.find("jsonrpc");
    const Json* method = node.find("method");
    if (version == nullptr || !version->isString() || version->asString() != "2.0" || method == nullptr ||
        !method->isString()) {
        // A notification gets no answer even when it is malformed; the same holds for each later
        // step of this method.
        if (!s.notification) {
            s.response = RpcResponse::fail(s.id, error(RpcErrors::INVALID_REQUEST,
                                                       "Invalid request: jsonrpc must be \"2.0\" and method a string"));
        }
        return s;
    }
    if (s.id && !s.id->isString() && !s.id->isNumber()) {
        s.response = RpcResponse::fail(
            std::nullopt, error(RpcErrors::INVALID_REQUEST, "Invalid request: id must be a string or a number"));
        return s;
    }
    std::optional<Json> params;
    if (const Json* p = node.find("params")) params = *p;
    if (params && !params->isNull() && !params->isObject() && !params->isArray()) {
        if (!s.notification) {
            s.response =
                RpcResponse::fail(s.id, error(RpcErrors::INVALID_PARAMS, "params must be an object or an array"));
        }
        return s;
    }
    try {
        RpcResult result;
        // The interceptor sees the whole request, after the shape checks. Any value it returns
        // replaces the service call, a JSON null included, since the test is on the optional and
        // not on its content.
        std::optional<Json> intercepted = intercept ? intercept(node) : std::nullopt;
        if (intercepted) {
            result = RpcResult(std::move(*intercepted));
        } else {
            result = rpc_.invoke(method->asString(), std::move(params));
        }
        // The call has to wait. No look is taken here; the caller pauses for the poll's interval
        // first.
        if (result.poll) {
            s.poll = std::move(result.poll);
            return s;
        }
        // A notification has been run like any other call by now; just its result is dropped.
        if (!s.notification) s.response = RpcResponse::ok(s.id, std::move(result.value));
    } catch (const RpcException& e) {
        if (!s.notification) s.response = RpcResponse::fail(s.id, e.toError());
    }
    return s;
}

void RpcDispatcher::proceed(const std::shared_ptr<Batch>& batch) const {
    std::optional<std::string> answer;
    try {
        while (batch->next < batch->items.size()) {
            // Exceptions other than RpcException pass through start and end the whole batch in the
            // catch below, dropping answers already gathered.
            Started s = start(batch->items[batch->next], batch->intercept);
            if (s.poll) {
                // The call's id, notification flag and poll move to shared storage, because the
                // looks run after this frame has returned.
                auto waiting = std::make_shared<Started>(std::move(s));
                // Each look either answers the call and moves on, or asks for another pause.
                auto look = std::make_shared<std::function<void()>>();
                *look = [this, batch, waiting, weakLook = std::weak_ptr<std::function<void()>>(look)] {
                    try {
                        std::optional<Json> value;
                        try {
                            // The inner try covers the look alone. An RpcException from it becomes
                            // this call's error answer and the batch goes on, while anything
                            // thrown by the later proceed reaches the outer catch.
                            value = waiting->poll->look();
                        } catch (const RpcException& e) {
                            if (!waiting->notification)
                                batch->answers.push_back(RpcResponse::fail(waiting->id, e.toError()).toJson());
                            ++batch->next;
                            proceed(batch);
                            return;
                        }
                        if (!value) {
                            // The function holds a weak pointer to itself, as a strong one would
                            // form a cycle that is never freed. Locking it here gives the next
                            // wait its own strong copy.
                            if (auto again = weakLook.lock()) {
                                batch->later(waiting->poll->intervalMillis, [again] { (*again)(); });
                            }
                            return;
                        }
                        if (!waiting->notification)
                            batch->answers.push_back(RpcResponse::ok(waiting->id, std::move(*value)).toJson());
                        ++batch->next;
                        proceed(batch);
                    } catch (...) {
                        batch->finish(std::nullopt, std::current_exception());
                    }
                };
                // The function keeps itself alive through the pending wait only.
                batch->later(waiting->poll->intervalMillis, [look] { (*look)(); });
                // Items after a waiting one are not started yet. In a batch of three whose second
                // call waits, the third runs from the proceed call inside the look that settles
                // the second.
                return;
            }
            if (s.response) batch->answers.push_back(std::move(*s.response).toJson());
            ++batch->next;
        }
        if (batch->isArray) {
            // An array is answered with an array, even for one request. When it held just
            // notifications, `answer` stays empty so that no text is sent.
            if (!batch->answers.empty()) answer = Json::array(std::move(batch->answers)).write();
        } else if (!batch->answers.empty()) {
            answer = batch->answers.front().write();
        }
    } catch (...) {
        batch->finish(std::nullopt, std::current_exception());
        return;
    }
    // Outside the try, so an exception thrown by `done` is not turned into a second report here.
    // If a look called proceed, its outer catch calls finish again, which then does nothing.
    batch->finish(std::move(answer), nullptr);
}

void RpcDispatcher::handleAsync(std::string_view body, Interceptor intercept, Later later, Done done) const {
    const int32_t limit = limits_.getRpcMaxBodyBytes();
    // A negative limit counts as 0; cast directly to size_t it would become a huge number and
    // switch the check off.
    if (body.size() > static_cast<std::size_t>(limit < 0 ? 0 : limit)) {
        done(tooLargeAnswer(limit), nullptr);
        return;
    }
    Json value;
    try {
        std::size_t consumed = 0;
        // `body` is not touched after parsing, so the caller's buffer may go once this method
        // returns. `consumed` is not consulted, so text behind the first value plays no part.
        value = Json::parsePrefix(body, consumed, bodyReadOptions());
    } catch (const JsonException&) {
        done(failText(RpcErrors::PARSE_ERROR, "Parse error"), nullptr);
        return;
    }
    auto batch = std::make_shared<Batch>();
    batch->intercept = std::move(intercept);
    batch->later = std::move(later);
    batch->done = std::move(done);
    if (value.isArray()) {
        const std::size_t n = value.asArray().size();
        if (n == 0) {
            batch->finish(failText(RpcErrors::INVALID_REQUEST, "Invalid request: empty batch"), nullptr);
            return;
        }
        const int32_t maxBatch = limits_.getRpcMaxBatch();
        // The limit applies to arrays alone. Set to 0 or below, it refuses every batch while a
        // single request object still runs.
        if (n > static_cast<std::size_t>(maxBatch < 0 ? 0 : maxBatch)) {
            batch->finish(
                failText(RpcErrors::INVALID_REQUEST, "Batch too large (max " + std::to_string(maxBatch) + " requests)"),
                nullptr);
            return;
        }
        batch->isArray = true;
        batch->items = std::move(value.asArray());
    } else {
        batch->items.push_back(std::move(value));
    }
    proceed(batch);
}

std::optional<std::string> RpcDispatcher::handle(std::string_view body, const Interceptor& intercept) const {
    // Drives the asynchronous run on this thread: each pause is slept here.
    std::optional<std::pair<int64_t, std::function<void()>>> pending;
    std::optional<std::string> answer;
    std::exception_ptr failure;
    bool finished = false;
    // `later` stores the continuation here and does not run it, so repeated looks do not deepen
    // the stack. One slot is enough, because a batch has at most one waiting call. Capturing
    // locals by reference works since the loop below runs on this same thread.
    handleAsync(
        body, intercept, [&](int64_t delay, std::function<void()> next) { pending.emplace(delay, std::move(next)); },
        [&](std::optional<std::string> a, std::exception_ptr f) {
            answer = std::move(a);
            failure = f;
            finished = true;
        });
    while (!finished && pending) {
        // The continuation is moved out and the slot cleared before it runs, because running it
        // may fill the slot again. With a 100 ms interval and a value at the third look, the loop
        // sleeps three times, 300 ms in all.
        auto [delay, next] = std::move(*pending);
        pending.reset();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        next();
    }
    // The failure is thrown again here, so callers of handle see the original exception.
    if (failure) std::rethrow_exception(failure);
    return answer;
}

std::optional<RpcResponse> RpcDispatcher::handleOne(const Json& node, const Interceptor& intercept) const {
    Started s = start(node, intercept);
    // The same pause-then-look order as in proceed, but for one parsed request, so body and batch
    // limits do not apply. Exceptions other than RpcException go straight to the caller.
    while (s.poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s.poll->intervalMillis));
        std::optional<Json> value;
        try {
            value = s.poll->look();
        } catch (const RpcException& e) {
            if (s.notification) return std::nullopt;
            return RpcResponse::fail(s.id, e.toError());
        }
        if (value) {
            if (s.notification) return std::nullopt;
            return RpcResponse::ok(s.id, std::move(*value));
        }
    }
    // Reached when the call did not have to wait; empty for a notification.
    return s.response;
}

}  // namespace velmora
