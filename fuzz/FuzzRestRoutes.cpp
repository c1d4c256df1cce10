// Drives every REST route that reads the ledger, over a small real ledger, with path variables, query values
// and bodies drawn from the edge values clients send: 64- and 32-bit bounds, -1, 0, huge pages and sizes, long
// and invalid texts (raw and percent-encoded), the names of stored records, and the fuzzer's own bytes. An
// input may begin with a route's method and pattern ("GET /api/v1/tokens/{tokenId}") and a newline.
// run-fuzzers gives this target low memory and time limits, so that a request whose work a value leaves
// unbounded shows as a finding.
//
// Checked beyond "no crash, no leak, no sanitizer report, within the limits":
// - no request is answered 500: a client's value is refused as the client's error;
// - every answer but the plain-text supply figures is the envelope, and an error body's status is the status
//   sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzLedger.h"
#include "velmora/api/rest/RestResponse.h"
#include "velmora/api/rest/RestRouter.h"

namespace {

using namespace velmora;

fuzz::FuzzLedger& world() {
    static fuzz::FuzzLedger w;
    return w;
}

std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

// A path segment or query value as it appears in the request target.
std::string text(fuzz::FuzzInput& in, const fuzz::FuzzLedger& w) {
    std::string plain;
    switch (in.pick(4)) {
        case 0: {
            const auto& ints = fuzz::edgeIntegers();
            plain = ints[in.pick(ints.size())];
            break;
        }
        case 1: {
            const auto& texts = fuzz::edgeTexts();
            plain = texts[in.pick(texts.size())];
            break;
        }
        case 2:
            plain = w.names[in.pick(w.names.size())];
            break;
        default:
            plain = in.bytes(48);
            break;
    }
    // Written as it is where the target can carry it, else percent-encoded.
    if (in.pick(2) == 0) return percentEncoded(plain);
    std::string out;
    for (const char c : plain) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '/' || c == '?' || c == '&' || c == '#' || c == '=') {
            out += percentEncoded(std::string(1, c));
        } else {
            out += c;
        }
    }
    return out;
}

std::string filled(const std::string& pattern, fuzz::FuzzInput& in, const fuzz::FuzzLedger& w) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const auto open = pattern.find('{', at);
        if (open == std::string::npos) break;
        out += pattern.substr(at, open - at) + text(in, w);
        at = pattern.find('}', open) + 1;
    }
    return out + pattern.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzLedger& w = world();
    const RestRouter& router = w.tables->router;
    fuzz::FuzzInput in(data, size);

    const std::string named = in.line(128);
    const RestEndpoint* endpoint = nullptr;
    for (const RestEndpoint& e : router.endpoints()) {
        if (e.method + " " + e.path == named) endpoint = &e;
    }
    if (endpoint == nullptr) endpoint = &router.endpoints()[in.pick(router.endpoints().size())];

    static const std::vector<std::string> queryNames = {"page",        "size",    "limit",   "sortBy",  "sortDirection",
                                                        "unconfirmed", "address", "tokenId", "nodeKey", "x"};
    std::string target = filled(endpoint->path, in, w);
    const std::size_t queries = in.pick(5);
    for (std::size_t i = 0; i < queries; ++i) {
        target += (i == 0 ? "?" : "&") + queryNames[in.pick(queryNames.size())] + "=" + text(in, w);
    }

    static const std::vector<std::string> methods = {"GET", "POST", "PUT", "DELETE"};
    HttpRequest request =
        HttpRequest::of(in.pick(8) == 0 ? methods[in.pick(methods.size())] : endpoint->method, target);
    request.headers.emplace_back("Content-Type", "application/json");
    static const std::vector<std::string> bodies = {
        "", "{}", "[]", "null", R"({"amount":-1,"fee":1e400})", R"({"nonce":9223372036854775808})"};
    request.body = in.pick(3) == 0 ? in.bytes(128) : bodies[in.pick(bodies.size())];

    const HttpResponse response = router.serve(request);
    fuzz::check(response.status != 500, "a client's request is answered 500");
    // The two plain-text supply figures are the routes without the envelope.
    if (!RestResponse::wraps(request.path)) return 0;
    const Json body = Json::parse(response.body);
    const Json* payload = body.find("payload");
    fuzz::check(payload != nullptr, "an answer is not in the envelope");
    if (response.status >= 400 && payload->isObject()) {
        const Json* status = payload->find("status");
        fuzz::check(status != nullptr && status->numberText() == std::to_string(response.status),
                    "an error body's status is not the status sent");
    }
    return 0;
}
