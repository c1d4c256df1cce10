// Drives every method of the JSON-RPC table over a small real ledger with parameters drawn from the edge
// values clients send: 64- and 32-bit bounds, -1, 0, huge pages, sizes and ranges, long and odd texts, the
// names of stored records, and the fuzzer's own bytes. An input may begin with a method's name and a newline.
// run-fuzzers gives this target low memory and time limits, so that a call whose work a parameter leaves
// unbounded shows as a finding.
//
// Checked beyond "no crash, no leak, no sanitizer report, within the limits":
// - every call is answered with one JSON-RPC response carrying the request's id, a number id with all its
//   digits;
// - no parameter makes a method fail with the internal error (-32603): a client's value is refused in the
//   client's terms.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzLedger.h"
#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/property/ApiRateLimitProperties.h"

namespace {

using namespace velmora;

struct Target {
    fuzz::FuzzLedger world;
    ApiRateLimitProperties limits;
    std::unique_ptr<RpcDispatcher> dispatcher;
    std::vector<RpcMethodSpec> methods;

    Target() {
        dispatcher = std::make_unique<RpcDispatcher>(world.tables->rpc, limits);
        methods = world.tables->rpc.specs();
    }
};

Target& target() {
    static Target t;
    return t;
}

// One parameter value as JSON text.
std::string value(fuzz::FuzzInput& in, const Target& t) {
    switch (in.pick(6)) {
        case 0:
        case 1: {
            const auto& ints = fuzz::edgeIntegers();
            return ints[in.pick(ints.size())];
        }
        case 2: {
            // An integer as a string: the readers take a decimal text too.
            const auto& ints = fuzz::edgeIntegers();
            return fuzz::quoted(ints[in.pick(ints.size())]);
        }
        case 3: {
            const auto& texts = fuzz::edgeTexts();
            return fuzz::quoted(texts[in.pick(texts.size())]);
        }
        case 4:
            return fuzz::quoted(t.world.names[in.pick(t.world.names.size())]);
        default: {
            static const std::vector<std::string> others = {"true", "false", "null",        "[]",
                                                            "{}",   "[1,2]", R"({"tx":{}})"};
            if (in.pick(2) == 0) return others[in.pick(others.size())];
            return fuzz::quoted(in.bytes(64));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Target& t = target();
    fuzz::FuzzInput in(data, size);

    const std::string named = in.line(64);
    const RpcMethodSpec* method = nullptr;
    for (const RpcMethodSpec& m : t.methods) {
        if (m.name == named) method = &m;
    }
    if (method == nullptr) method = &t.methods[in.pick(t.methods.size())];

    // Named or positional, one parameter more than the method takes now and then.
    const bool positional = in.pick(2) == 0;
    const std::size_t count = std::min(in.pick(method->params.size() + 2), method->params.size() + 1);
    std::string params = positional ? "[" : "{";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) params += ",";
        if (!positional) {
            const std::string name = i < method->params.size() ? method->params[i] : "extra";
            params += Json::quote(name) + ":";
        }
        params += value(in, t);
    }
    params += positional ? "]" : "}";

    const auto& ints = fuzz::edgeIntegers();
    const std::string id = in.pick(3) == 0 ? fuzz::quoted(in.bytes(16)) : ints[in.pick(ints.size())];
    const std::string body =
        R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":)" + Json::quote(method->name) + R"(,"params":)" + params + "}";

    // A call that answers later (a long poll) is left waiting: its later looks are never run.
    std::optional<std::string> answer;
    bool answered = false;
    t.dispatcher->handleAsync(
        body, nullptr, [](int64_t, std::function<void()>) {},
        [&](std::optional<std::string> text, std::exception_ptr failure) {
            fuzz::check(failure == nullptr, "a call fails outside JSON-RPC");
            answer = std::move(text);
            answered = true;
        });
    if (!answered) return 0;
    fuzz::check(answer.has_value(), "a request with an id is not answered");
    const Json response = Json::parse(*answer);
    const Json* echoed = response.find("id");
    fuzz::check(echoed != nullptr, "the answer has no id");
    if (id.front() != '"' && id.find_first_of(".eE") == std::string::npos) {
        fuzz::check(echoed->isNumber() && echoed->numberText() == id,
                    "an integer id is not echoed with all its digits");
    }
    if (const Json* error = response.find("error")) {
        fuzz::check(error->find("code")->numberText() != "-32603", "a client's parameter ends in the internal error");
    }
    return 0;
}
