/*
 * Drives the RPC method table through RpcTestService, a service built on a SQLite scratch
 * database, and pins what a caller sees. Each test gets its own database and service from the
 * fixture, then invokes methods by name with JSON parameters. Expected values are mostly compared
 * as written JSON, so member order counts as well as content. Failures arrive as RpcException, and
 * the table-driven tests check its code and message in the catch block. Paging, page output and
 * one normalization check call the static helpers directly.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/rpc/RpcTestService.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/util/Loggers.h"

namespace velmora::test {
namespace {

class VelmoraRpcServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = ScratchDatabase::open(Dialect::SQLITE, "rpc-service");
        rpc_ = std::make_unique<RpcTestService>(scratch_->db());
    }

    // Exceptions from invoke pass straight through, which the failure tests rely on. A result
    // carrying a poll fails the expectation here, so the poll test calls invoke itself.
    Json call(const std::string& name, const std::optional<std::string>& params = std::nullopt) {
        std::optional<Json> p;
        if (params) p = Json::parse(*params);
        RpcResult r = rpc_->invoke(name, p);
        EXPECT_FALSE(r.poll);
        return r.value;
    }

    // Declared before rpc_ because members are destroyed in reverse order: the service built from
    // this database goes first.
    std::unique_ptr<ScratchDatabase> scratch_;
    std::unique_ptr<RpcTestService> rpc_;
};

TEST_F(VelmoraRpcServiceTest, ListsItsMethodsInRegistrationOrder) {
    const Json methods = call("velmora_methods");
    ASSERT_TRUE(methods.isArray());
    EXPECT_EQ(methods.asArray().front().write(),
              R"({"name":"velmora_methods","params":[],"description":"List every method with its parameter order"})");
    // The position is part of the check: a method registered ahead of test_echo would shift this
    // index.
    EXPECT_EQ(methods.asArray()[2].write(), R"({"name":"test_echo","params":["a","b","c"],"description":"Echo"})");
    const auto specs = rpc_->specs();
    // Must be an ASSERT, since the loop below indexes both lists by the same i.
    ASSERT_EQ(specs.size(), methods.asArray().size());
    for (std::size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(specs[i].toJson(), methods.asArray()[i]);
    EXPECT_TRUE(rpc_->hasMethod("velmora_methods"));
    EXPECT_FALSE(rpc_->hasMethod("Velmora_methods"));
}

struct NormalizeCase {
    const char* params;  // nullptr: absent
    // Expected output of test_echo as written JSON; the text "null" means a JSON null came back,
    // while an empty optional means the call must be refused.
    std::optional<std::string> named;
    std::optional<std::string> refusal;
};

TEST_F(VelmoraRpcServiceTest, NamesPositionalParametersInDeclarationOrder) {
    // Positional values take the names a, b, c from the left. Names without a value are left out,
    // so [10] gives only a, whereas an explicit null is kept. An object passes through unchanged,
    // even with an undeclared member.
    const std::vector<NormalizeCase> cases = {
        {nullptr, "null", {}},
        {"null", "null", {}},
        {"[]", "{}", {}},
        {"[10]", R"({"a":10})", {}},
        {"[10,null,true]", R"({"a":10,"b":null,"c":true})", {}},
        {R"({"a":1,"extra":2})", R"({"a":1,"extra":2})", {}},
        {"[1,2,3,4]", {}, "Too many positional parameters (expected 3)"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> p = c.params ? std::optional<std::string>(c.params) : std::nullopt;
        try {
            const Json out = call("test_echo", p);
            EXPECT_FALSE(c.refusal) << c.params;
            EXPECT_EQ(out.write(), *c.named) << (c.params ? c.params : "absent");
        } catch (const RpcException& e) {
            EXPECT_EQ(e.code(), RpcErrors::INVALID_PARAMS);
            // Comparing optionals also catches a refusal nobody expected: the message then differs
            // from the empty c.refusal.
            EXPECT_EQ(std::optional<std::string>(e.what()), c.refusal) << c.params;
        }
    }
    try {
        call("velmora_methods", "[1]");
        ADD_FAILURE() << "a method without parameters takes no positional ones";
    } catch (const RpcException& e) {
        EXPECT_STREQ(e.what(), "Too many positional parameters (expected 0)");
    }
    // A bare string is neither a list of positions nor a set of names, so it cannot be normalized.
    EXPECT_THROW(VelmoraRpcService::normalize(Json::string("x"), {"a"}), RpcException);
}

struct TranslationCase {
    const char* kind;
    int32_t code;
    std::string message;
    std::optional<std::string> data;
};

TEST_F(VelmoraRpcServiceTest, TranslatesTheNodesExceptionsIntoErrors) {
    // An exception of no known kind is reported only as "Internal error"; its own text does not
    // reach the caller. A not-found error with an empty message falls back to "not found".
    const std::vector<TranslationCase> cases = {
        {"rpc", -32003, "At most 100 blocks per call", {}},
        {"notFound", -32000, "Block 9 not found", {}},
        {"notFoundEmpty", -32000, "not found", {}},
        {"validationTyped", -32001, "Bad nonce", R"({"type":"INVALID_NONCE"})"},
        {"validation", -32001, "Invalid transfer transaction", {}},
        {"core", -32001, "Pool is full", {}},
        {"argument", -32001, "Character x is neither a decimal digit", {}},
        {"sync", -32002, "Node is synchronizing", {}},
        {"other", -32603, "Internal error", {}},
    };
    for (const auto& c : cases) {
        try {
            call("test_fail", std::string(R"({"kind":")") + c.kind + "\"}");
            ADD_FAILURE() << c.kind;
        } catch (const RpcException& e) {
            EXPECT_EQ(e.code(), c.code) << c.kind;
            EXPECT_EQ(e.what(), c.message) << c.kind;
            EXPECT_EQ(e.data() ? std::optional<std::string>(e.data()->write()) : std::nullopt, c.data) << c.kind;
        }
    }
    try {
        call("No_such");
        ADD_FAILURE();
    } catch (const RpcException& e) {
        EXPECT_EQ(e.code(), RpcErrors::METHOD_NOT_FOUND);
        EXPECT_STREQ(e.what(), "Method not found: No_such");
    }
}

TEST_F(VelmoraRpcServiceTest, AnUnexpectedFailureLeavesOneErrorLineNamingTheMethod) {
    // Static because the sink keeps a reference to this stream, and the installed logger may hold
    // the sink after the test body returns.
    static std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // Level, logger name and message only; a timestamp would make the exact comparison below
    // impossible.
    sink->set_pattern("%l %n %v");
    const char* names[] = {"VelmoraRpcService"};
    ASSERT_TRUE(Loggers::install(sink, names));
    EXPECT_THROW(call("test_fail", R"({"kind":"other"})"), RpcException);
    // This failure is translated to a specific error, so it must add no line to the log.
    EXPECT_THROW(call("test_fail", R"({"kind":"core"})"), RpcException);
    EXPECT_EQ(out.str(), "error VelmoraRpcService RPC test_fail failed: disk on fire\n");
}

TEST_F(VelmoraRpcServiceTest, ReadMethodsRunInAReadOnlyTransactionAndOthersWithout) {
    EXPECT_TRUE(call("test_inTx").asBool());
    EXPECT_FALSE(call("test_noTx").asBool());
    EXPECT_FALSE(Database::hasTransaction()) << "nothing is left open after a call";
}

TEST_F(VelmoraRpcServiceTest, APollAnswersAtOnceOrHandsItsLaterLooksBack) {
    RpcResult now = rpc_->invoke("test_poll", Json::parse("[1]"));
    EXPECT_FALSE(now.poll);
    EXPECT_EQ(now.value.write(), "1");
    // Here the value is not ready on the first look, so the result carries a poll, and the error
    // surfaces only when look() is called.
    RpcResult later = rpc_->invoke("test_poll", Json::parse("[-2]"));
    ASSERT_TRUE(later.poll);
    try {
        later.poll->look();
        ADD_FAILURE() << "the second look fails";
    } catch (const RpcException& e) {
        EXPECT_EQ(e.code(), -32003);
    }
}

struct PagingCase {
    const char* params;
    std::optional<std::pair<int32_t, int32_t>> page;  // page, size
    std::optional<std::string> refusal;
};

TEST_F(VelmoraRpcServiceTest, ReadsAndChecksThePagingParameters) {
    // Page counts from 0 and size defaults to 20. Page is checked before size, as the row with
    // both wrong shows. The huge values guard against narrowing before the range check: cut to 32
    // bits, 4294967297 would become 1 and -4294967296 would become 0, and both would be accepted.
    const std::vector<PagingCase> cases = {
        {"{}", std::pair{0, 20}, {}},
        {R"({"page":3,"size":"50"})", std::pair{3, 50}, {}},
        {R"({"size":100})", std::pair{0, 100}, {}},
        {R"({"page":-1})", {}, "page must be >= 0"},
        {R"({"page":-1,"size":0})", {}, "page must be >= 0"},
        {R"({"size":0})", {}, "size must be 1..100"},
        {R"({"size":101})", {}, "size must be 1..100"},
        {R"({"size":4294967297})", {}, "size must be 1..100"},
        {R"({"page":-4294967296})", {}, "page must be >= 0"},
        {R"({"size":1.5})", {}, "Parameter 'size' must be an integer"},
    };
    for (const auto& c : cases) {
        try {
            const AppPageRequest r = VelmoraRpcService::pageable(Params(Json::parse(c.params)));
            // Stops the test before c.page is dereferenced when a case that should be refused
            // succeeds.
            ASSERT_TRUE(c.page) << c.params;
            EXPECT_EQ(r.getPageNumber(), c.page->first) << c.params;
            EXPECT_EQ(r.getPageSize(), c.page->second) << c.params;
        } catch (const RpcException& e) {
            EXPECT_EQ(e.code(), RpcErrors::INVALID_PARAMS);
            EXPECT_EQ(std::optional<std::string>(e.what()), c.refusal) << c.params;
        }
    }
}

TEST_F(VelmoraRpcServiceTest, WritesThePageObject) {
    // With 21 entries at 10 per page the count rounds up to 3 pages, so page 2 is the last and
    // holds the single entry 20.
    const AppPageRequest request(2, 10);
    Page<Json> page;
    page.total = 21;
    page.content = {Json::number(20)};
    EXPECT_EQ(VelmoraRpcService::page(request, page).write(),
              R"({"total":21,"page":2,"pageSize":10,"totalPages":3,"list":[20]})");
    // An empty result has 0 pages, yet the requested page number 5 is echoed unchanged.
    page.total = 0;
    page.content.clear();
    EXPECT_EQ(VelmoraRpcService::page(AppPageRequest(5, 10), page).write(),
              R"({"total":0,"page":5,"pageSize":10,"totalPages":0,"list":[]})");
}

}  // namespace
}  // namespace velmora::test
