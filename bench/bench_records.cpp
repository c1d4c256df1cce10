// Hashing one block's worth of ledger records (100 transfers, their 200 account states and 100 receipts,
// then the block itself), against the raw double SHA-256 of the same preimage bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/HashUtils.h"

namespace velmora {
namespace {

// Times the hashing of a fixed set of ledger records, built once and then shared read-only by the
// benchmarks. One benchmark serializes and hashes every record on each iteration, while its
// reference hashes preimages serialized before its timed loop, so the gap between them is the cost
// of producing the bytes, the receipts and the hex text. The remaining benchmarks time single
// steps on the first transfer or its receipt.
constexpr int kTransfers = 100;

// Left-pads the decimal digits with 'a' to 40 characters after "0x", so 7 ends in "a7" and 199
// follows 37 letters. Different non-negative numbers give different addresses.
std::string address(int i) {
    std::string hex = std::to_string(i);
    return "0x" + std::string(40 - hex.size(), 'a') + hex;
}

const ChainSpec kChain{"velmora"};

// Entry i of transfers, txHashes and receiptLines belongs to the same transfer, and its two
// account states sit at 2i and 2i + 1.
struct BlockRecords {
    std::vector<TransferTx> transfers;
    std::vector<AccountState> states;
    std::vector<std::vector<ReceiptResult>> receiptLines;
    std::vector<std::string> txHashes;
    MainBlock block;

    BlockRecords() {
        const std::string key = "02" + std::string(64, 'b');
        for (int i = 0; i < kTransfers; ++i) {
            TransferTx tx(1800000000000 + i, Decimal::parse("0.01"), address(2 * i), "", "", key,
                          Decimal::parse("12.5"), address(2 * i + 1), std::string("payment ") + std::to_string(i));
            tx.setNonce(i);
            // Must come before the push_back below, which moves tx away.
            txHashes.push_back(HashUtils::doubleSha256Hex(tx.bytes(kChain)));
            transfers.push_back(std::move(tx));
            states.emplace_back(address(2 * i), Decimal::parse("987.65"), i + 1);
            states.emplace_back(address(2 * i + 1), Decimal::parse("12.5"), 0);
            // Two lines per receipt: the 12.5 transferred, then the 0.01 paid to "treasury",
            // matching the amounts given to the transfer.
            receiptLines.push_back(
                {ReceiptResult(address(2 * i), address(2 * i + 1), Decimal::parse("12.5"), std::string("payment")),
                 ReceiptResult(address(2 * i), "treasury", Decimal::parse("0.01"))});
        }
        block = MainBlock(1800000000000, 100, std::string(64, 'a'), "", "", key, std::string(64, '1'),
                          std::string(64, '2'), std::string(64, '3'));
    }

    // The preimages the records above hash, built once.
    std::vector<Bytes> preimages() const {
        std::vector<Bytes> out;
        for (const TransferTx& tx : transfers) out.push_back(tx.bytes(kChain));
        for (const AccountState& s : states) out.push_back(s.bytes());
        for (int i = 0; i < kTransfers; ++i) {
            // Built the same way as in BM_BlockRecordsHash; the two must stay alike for the
            // comparison to hold.
            const Receipt r(txHashes[static_cast<std::size_t>(i)],
                            Receipt::generateResult(receiptLines[static_cast<std::size_t>(i)]));
            out.push_back(r.bytes());
        }
        out.push_back(block.bytes());
        return out;
    }
};

// Built on the first call, which the benchmarks make before their timed loops, so construction is
// not measured.
const BlockRecords& records() {
    static const BlockRecords r;
    return r;
}

void BM_BlockRecordsHash(benchmark::State& state) {
    const BlockRecords& r = records();
    for (auto _ : state) {
        for (const TransferTx& tx : r.transfers) benchmark::DoNotOptimize(HashUtils::doubleSha256Hex(tx.bytes(kChain)));
        for (const AccountState& s : r.states) benchmark::DoNotOptimize(HashUtils::doubleSha256Hex(s.bytes()));
        for (int i = 0; i < kTransfers; ++i) {
            const Receipt receipt(r.txHashes[static_cast<std::size_t>(i)],
                                  Receipt::generateResult(r.receiptLines[static_cast<std::size_t>(i)]));
            benchmark::DoNotOptimize(receipt.getHash());
        }
        benchmark::DoNotOptimize(HashUtils::doubleSha256Hex(r.block.bytes()));
    }
    // 100 transfers + 200 states + 100 receipts + 1 block = 401 hashes per iteration, the same
    // count preimages() returns.
    state.SetItemsProcessed(state.iterations() * (4 * kTransfers + 1));
}
BENCHMARK(BM_BlockRecordsHash)->Unit(benchmark::kMicrosecond);

void BM_BlockRecordsRawDoubleSha256(benchmark::State& state) {
    const std::vector<Bytes> preimages = records().preimages();
    std::size_t bytes = 0;
    for (const Bytes& p : preimages) bytes += p.size();
    for (auto _ : state) {
        for (const Bytes& p : preimages) benchmark::DoNotOptimize(HashUtils::doubleSha256(p));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(preimages.size()));
    // Counts each preimage's length once, although double SHA-256 also hashes the first digest.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BlockRecordsRawDoubleSha256)->Unit(benchmark::kMicrosecond);

void BM_TransferPreimage(benchmark::State& state) {
    const TransferTx& tx = records().transfers.front();
    for (auto _ : state) benchmark::DoNotOptimize(tx.bytes(kChain));
}
BENCHMARK(BM_TransferPreimage);

void BM_ReceiptGenerateResult(benchmark::State& state) {
    const auto& lines = records().receiptLines.front();
    for (auto _ : state) benchmark::DoNotOptimize(Receipt::generateResult(lines));
}
BENCHMARK(BM_ReceiptGenerateResult);

void BM_ReceiptGetResults(benchmark::State& state) {
    // Made once outside the loop, so only reading the results back is timed.
    const Receipt receipt(records().txHashes.front(), Receipt::generateResult(records().receiptLines.front()));
    for (auto _ : state) benchmark::DoNotOptimize(receipt.getResults());
}
BENCHMARK(BM_ReceiptGetResults);

}  // namespace
}  // namespace velmora
