#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/block/BlockWorld.h"
#include "velmora/api/rest/RestRouter.h"

namespace velmora::test {

// A migrated ledger on both dialects with a REST route table, answered as the HTTP server would answer.
class RestWorld : public BlockWorld {
protected:
    struct Answer {
        int status;
        Json payload;

        const std::vector<Json>& list() const { return payload.find("list")->asArray(); }
        std::string member(const char* name) const { return payload.find(name)->write(); }
    };

    Answer call(const std::string& method, const std::string& target, const std::string& body = "") {
        HttpRequest request = HttpRequest::of(method, target);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body;
        const HttpResponse response = router.serve(request);
        return {response.status, *Json::parse(response.body).find("payload")};
    }
    Answer get(const std::string& target) { return call("GET", target); }

    // The messages of a refusal's item list, in order.
    static std::vector<std::string> messages(const Answer& answer) {
        std::vector<std::string> out;
        if (!answer.payload.isArray()) return {"<not a list: " + answer.payload.write() + ">"};
        for (const auto& item : answer.payload.asArray()) out.push_back(item.find("message")->asString());
        return out;
    }

    RestRouter router{[] { return int64_t{1'790'000'000'000}; }};
};

}  // namespace velmora::test
