// Parse and write of a block-like document (~100 KB, 100 transaction objects), with RapidJSON's own SAX
// reader over the same text as the reference for what the value tree costs.
#include <benchmark/benchmark.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <string>

#include "velmora/util/Json.h"

namespace {

using velmora::Json;

// A small generator driven by the seed alone, so the document is identical from run to run and
// timings stay comparable. Unsigned arithmetic wraps, which the recurrence relies on, and the + 1
// gives seed 0 a nonzero start.
std::string hex(unsigned seed, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(length, '0');
    unsigned state = seed * 2654435761u + 1;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 19, since the low bits of such a generator cycle quickly: the lowest
        // four would repeat every 16 characters.
        c = kDigits[(state >> 16) & 15];
    }
    return out;
}

Json transaction(unsigned i) {
    Json tx = Json::object();
    // The seed offsets are 1000 apart and i stays below 100, so sender, recipient, key, signature
    // and receipt hash draw on separate seeds. The memo holds a three-byte UTF-8 character and a
    // newline, so the text contains both a multibyte sequence and an escape.
    tx.set("hash", Json::string(hex(i, 64)))
        .set("type", Json::string("TRANSFER"))
        .set("blockHeight", Json::number(std::int64_t{1'234'567}))
        .set("nonce", Json::number(std::int64_t{i}))
        .set("timestamp", Json::number(std::int64_t{1'790'000'000'000} + i))
        .set("sender", Json::string("0x" + hex(i + 1000, 40)))
        .set("recipient", Json::string("0x" + hex(i + 2000, 40)))
        .set("amount", Json::number(std::string_view("12.50000000")))
        .set("fee", Json::number(std::string_view("0.01000000")))
        .set("publicKey", Json::string(hex(i + 3000, 66)))
        .set("signature", Json::string(hex(i + 4000, 192)))
        .set("memo", Json::string("payment \xE2\x80\x94 invoice " + std::to_string(i) + "\n"));
    Json movements = Json::array();
    // The first movement takes amount plus fee, 12.50 + 0.01 = 12.51, and the second adds the
    // 12.50 alone.
    for (unsigned m = 0; m < 2; ++m) {
        Json movement = Json::object();
        movement.set("address", Json::string("0x" + hex(i * 7 + m, 40)))
            .set("delta", Json::number(std::string_view(m == 0 ? "-12.51000000" : "12.50000000")))
            .set("balance", Json::number(std::string_view("100045.12345678")));
        movements.push(std::move(movement));
    }
    tx.set("receipt", Json::object({{"hash", Json::string(hex(i + 5000, 64))}, {"movements", movements}}));
    return tx;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The benchmarks fetch it before their loops, which keeps the building out of the timing and gives
// them all the same bytes.
const std::string& blockText() {
    static const std::string text = [] {
        Json block = Json::object();
        block.set("hash", Json::string(hex(1, 64)))
            .set("previousHash", Json::string(hex(2, 64)))
            .set("height", Json::number(std::int64_t{1'234'567}))
            .set("epoch", Json::number(std::int64_t{73}))
            .set("slot", Json::number(std::int64_t{9'876}))
            .set("timestamp", Json::number(std::int64_t{1'790'000'000'000}))
            .set("promoter", Json::string(hex(3, 66)))
            .set("stateRoot", Json::string(hex(4, 64)))
            .set("transactionsRoot", Json::string(hex(5, 64)))
            .set("signature", Json::string(hex(6, 192)))
            .set("totalFees", Json::number(std::string_view("1.00000000")))
            .set("finalized", Json::boolean(true))
            .set("certificate", Json::null());
        Json transactions = Json::array();
        for (unsigned i = 0; i < 100; ++i) {
            transactions.push(transaction(i));
        }
        block.set("transactions", std::move(transactions));
        return block.write();
    }();
    return text;
}

// Has to run after the loop, because the iteration count is still zero before it. Bytes are
// counted once per iteration, even where the text is both parsed and written.
void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blockText().size()));
    state.counters["docBytes"] = static_cast<double>(blockText().size());
}

void BM_JsonParse(benchmark::State& state) {
    const std::string& text = blockText();
    for (auto _ : state) {
        // The tree is local to the iteration, so the time includes destroying it as well as
        // building it.
        Json value = Json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    setBytes(state);
}
BENCHMARK(BM_JsonParse);

void BM_JsonWrite(benchmark::State& state) {
    // Parsed once outside the loop, so only writing is timed; the tree is const and serves every
    // iteration.
    const Json value = Json::parse(blockText());
    for (auto _ : state) {
        std::string out = value.write();
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}
BENCHMARK(BM_JsonWrite);

void BM_JsonParseWrite(benchmark::State& state) {
    const std::string& text = blockText();
    for (auto _ : state) {
        // The temporary tree dies at the end of this statement, so its release is timed too.
        std::string out = Json::parse(text).write();
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
}
BENCHMARK(BM_JsonParseWrite);

// Reference: the bare reader with the same flags and a handler that keeps nothing.
struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {};

void BM_RapidJsonSaxOnly(benchmark::State& state) {
    const std::string& text = blockText();
    // Numbers are passed on as raw digits without conversion, UTF-8 is checked, nesting uses an
    // explicit stack instead of recursion, and reading ends with the root value.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag;
    for (auto _ : state) {
        // Parsing consumes the stream, so each iteration needs a new one over the same text. The
        // handler's inherited callbacks accept every event, which lets the reader run through the
        // whole document.
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        NullHandler handler;
        benchmark::DoNotOptimize(reader.Parse<kFlags>(stream, handler));
    }
    setBytes(state);
}
BENCHMARK(BM_RapidJsonSaxOnly);

}  // namespace
