// Feeds arbitrary bytes to the JSON-RPC dispatcher as one request body.
//
// Checked beyond "no crash, no leak, no sanitizer report":
// - the answer is nothing or one JSON value: an object, or a non-empty array of objects;
// - the same bytes give the same answer twice;
// - a body the dispatcher answers with a parse error is refused by the reader under the same bounds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/db/Database.h"
#include "velmora/db/DatabaseSettings.h"
#include "velmora/property/ApiRateLimitProperties.h"
#include "velmora/util/Json.h"

namespace {

using namespace velmora;

struct Target {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-fuzz-rpc-" + std::to_string(::getpid()));
    std::unique_ptr<Database> database;
    std::unique_ptr<VelmoraRpcService> rpc;
    ApiRateLimitProperties limits;
    std::unique_ptr<RpcDispatcher> dispatcher;

    Target() {
        std::filesystem::create_directories(dir);
        database = std::make_unique<Database>(DatabaseSettings{"sqlite:" + (dir / "fuzz.db").string(), {}, {}});
        rpc = std::make_unique<VelmoraRpcService>(*database);
        // Small bounds, so that the fuzzer reaches them.
        limits.setRpcMaxBodyBytes(4096);
        limits.setRpcMaxBatch(8);
        dispatcher = std::make_unique<RpcDispatcher>(*rpc, limits);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        dispatcher.reset();
        rpc.reset();
        database.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Target& target() {
    static Target t;
    return t;
}

bool isResponse(const Json& v) { return v.isObject() && v.find("jsonrpc") != nullptr && v.find("id") != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    Target& t = target();
    const std::optional<std::string> answer = t.dispatcher->handle(body);
    if (t.dispatcher->handle(body) != answer) std::abort();
    if (!answer) return 0;
    const Json value = Json::parse(*answer);
    if (value.isArray()) {
        if (value.asArray().empty()) std::abort();
        for (const Json& item : value.asArray()) {
            if (!isResponse(item)) std::abort();
        }
    } else if (!isResponse(value)) {
        std::abort();
    }
    const Json* error = value.isObject() ? value.find("error") : nullptr;
    if (error != nullptr && error->find("code")->numberText() == "-32700") {
        Json::ReadOptions options;
        options.maxDepth = RpcDispatcher::MAX_DEPTH;
        options.maxNumberLength = RpcDispatcher::MAX_NUMBER_LENGTH;
        std::size_t consumed = 0;
        bool refused = false;
        try {
            Json::parsePrefix(body, consumed, options);
        } catch (const JsonException&) {
            refused = true;
        }
        if (!refused) std::abort();
    }
    return 0;
}
