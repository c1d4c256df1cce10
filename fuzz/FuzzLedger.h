#pragma once

// What the two API-table targets share: a small real ledger with the node's method table and REST routes over
// it, a reader of the fuzzer's bytes, and the edge values clients send.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/block/Ledger.h"
#include "support/ledger/ApiTables.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/peer/StaticPeers.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/util/Clock.h"
#include "velmora/util/Json.h"
#include "velmora/util/Utf8.h"

namespace velmora::fuzz {

// The node's built-in genesis with three more main blocks, an epoch-2 genesis block and a main block above it,
// one token with two holders and a pending transfer; SQLite in a folder of its own.
struct FuzzLedger {
    std::unique_ptr<test::ScratchDatabase> scratch = test::ScratchDatabase::open(Dialect::SQLITE, "fuzz");
    ConsensusProperties consensus = [] {
        ConsensusProperties c;
        c.setEpochHeight(3);
        c.setTimeSlotDuration(12000);
        c.setTimeSlotInterval(3000);
        return c;
    }();
    std::unique_ptr<test::Ledger> ledger;
    test::StaticPeers peers;
    std::unique_ptr<test::ApiTables> tables;
    // Texts that name real records, so that lookups also find something.
    std::vector<std::string> names;

    FuzzLedger() {
        ledger = std::make_unique<test::Ledger>(scratch->db(), consensus, test::keyA(), scratch->dir() / "node");
        LedgerContext& ctx = ledger->ctx;
        ctx.clock->setFixed(test::GENESIS_TS + 15000);
        // The built-in genesis stored and the chain specification fixed, as the node's start does.
        ctx.resolveGenesis();
        ctx.fixChainSpec();
        for (int i = 0; i < 3; ++i) ledger->storeHeader(test::GENESIS_TS + 1000 * (i + 1), test::keyA());
        const auto genesis =
            ledger->storeGenesis(test::GENESIS_TS + 5000, 2, {test::keyA().publicHex(), test::keyB().publicHex()});
        const auto tip = ledger->storeHeader(test::GENESIS_TS + 6000, test::keyB());
        ledger->commitStates({std::make_shared<TokenState>("tok-a", "VLM", "Velmora", 18, BigInt(1000), BigInt(150),
                                                           test::userKey().address())});
        ledger->commitStates({std::make_shared<TokenBalanceState>("tok-a", test::userKey().address(), BigInt(100))});
        ledger->commitStates({std::make_shared<TokenBalanceState>("tok-a", test::keyB().address(), BigInt(50))});
        const auto pending = ledger->pendTransfer(test::userKey(), 0, "1.00000000");
        tables = std::make_unique<test::ApiTables>(ctx, peers, ledger->node.syncStatus,
                                                   [] { return test::GENESIS_TS + 15000; });
        names = {tip->getHash(),
                 genesis->getHash(),
                 pending->getHash(),
                 test::userKey().address(),
                 test::keyA().publicHex(),
                 test::keyB().address(),
                 "tok-a"};
    }
};

// Takes the fuzzer's bytes front to back; past the end every read gives zero.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }
    uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // One of n choices (n > 0).
    std::size_t pick(std::size_t n) { return byte() % n; }
    // The text up to the next newline (at most `limit` bytes), or nothing when the input has none there.
    std::string line(std::size_t limit) {
        const auto end = rest_.substr(0, limit).find('\n');
        if (end == std::string_view::npos) return {};
        std::string out(rest_.substr(0, end));
        rest_.remove_prefix(end + 1);
        return out;
    }
    // Up to `limit` raw bytes, their count given by the next byte.
    std::string bytes(std::size_t limit) {
        const std::size_t n = std::min<std::size_t>(byte(), std::min(limit, rest_.size()));
        std::string out(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return out;
    }

private:
    std::string_view rest_;
};

// The integers clients send at the edges of the ranges the API reads, as JSON number texts: 64- and 32-bit
// bounds and their neighbours, the page and range limits, and literals past every bound.
inline const std::vector<std::string>& edgeIntegers() {
    static const std::vector<std::string> values = {
        "-9223372036854775808",
        "9223372036854775807",
        "9223372036854775806",
        "9223372036854775800",
        "9223372036854775708",
        "9223372036854775707",
        "-9223372036854775807",
        "-2147483648",
        "2147483647",
        "2147483648",
        "-2147483649",
        "4294967296",
        "-1",
        "0",
        "1",
        "2",
        "5",
        "6",
        "99",
        "100",
        "101",
        "104",
        "105",
        "60000",
        "60001",
        "1000000",
        "9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "1e3",
        "1.5",
        "-0",
    };
    return values;
}

// Long, odd and invalid texts (the invalid ones as raw bytes, for the REST paths and queries).
inline const std::vector<std::string>& edgeTexts() {
    static const std::vector<std::string> values = {
        "",
        std::string(300, 'a'),
        std::string(5000, 'z'),
        std::string("a\0b", 3),
        "\xff",
        "\xc3\x28",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xe2\x80\x94",
        "..",
        "%",
        "%zz",
        "0x0000000000000000000000000000000000000000",
        "transfer",
        "token",
        "tokenCreate",
        "registerValidator",
        "exitValidator",
        "createDate",
        "id,timestamp",
        "DESC",
    };
    return values;
}

// A JSON string literal of a text, or of its valid UTF-8 form's replacement when the text is not UTF-8.
inline std::string quoted(const std::string& text) { return Json::quote(Utf8::isValid(text) ? text : "?"); }

}  // namespace velmora::fuzz
