// Encode and decode of a main block message of the largest size a frame allows.
// Reports throughput (bytes_per_second) and the peak of heap bytes in use during one operation, as a
// multiple of the frame's body size (peak_x_body), measured by the counting allocator below.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/network/handler/network/codec/MessageCodec.h"
#include "velmora/util/Clock.h"

namespace {

// Replaces the global allocation operators with counting ones, then times encoding and decoding of
// one large main block. Each allocation keeps its requested size in a header in front of the
// pointer it hands out, so the matching free can take the same amount off the in-use count. Before
// each measured operation the peak is reset to the current in-use count, and the difference
// afterwards is the extra heap the operation needed. Both benchmarks share one block, built on
// first use, and one fixed clock.
std::atomic<std::size_t> gInUse{0};
std::atomic<std::size_t> gPeak{0};
// Room for the stored size, and a multiple of 16 so that the pointer behind it keeps malloc's
// usual alignment.
constexpr std::size_t kHeader = 16;

void noteAlloc(std::size_t n) {
    // fetch_add returns the count before the addition, so n is added again to get this thread's
    // new total.
    const std::size_t now = gInUse.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* countedAlloc(std::size_t n) {
    void* raw = std::malloc(n + kHeader);
    if (!raw) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = n;
    // Counts the n bytes asked for, without the header, so the figures leave out this allocator's
    // own overhead.
    noteAlloc(n);
    return static_cast<char*>(raw) + kHeader;
}

void countedFree(void* p) noexcept {
    if (!p) return;
    char* raw = static_cast<char*>(p) - kHeader;
    gInUse.fetch_sub(*reinterpret_cast<std::size_t*>(raw), std::memory_order_relaxed);
    std::free(raw);
}

// The header grows to the alignment when that exceeds 16, so the returned pointer stays aligned.
// The total is rounded up to a multiple of align, as aligned_alloc expects: for n = 100 and align
// = 64 the header is 64 and the total 192.
void* countedAlignedAlloc(std::size_t n, std::size_t align) {
    const std::size_t header = align < kHeader ? kHeader : align;
    const std::size_t total = (n + header + align - 1) / align * align;
    void* raw = std::aligned_alloc(align, total);
    if (!raw) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = n;
    noteAlloc(n);
    return static_cast<char*>(raw) + header;
}

void countedAlignedFree(void* p, std::size_t align) noexcept {
    if (!p) return;
    // Must repeat the header rule of countedAlignedAlloc, or the size and the start of the block
    // would be looked for in the wrong place.
    const std::size_t header = align < kHeader ? kHeader : align;
    char* raw = static_cast<char*>(p) - header;
    gInUse.fetch_sub(*reinterpret_cast<std::size_t*>(raw), std::memory_order_relaxed);
    std::free(raw);
}

}  // namespace

// These replacements serve the whole program, the benchmark library included, and must stand at
// global scope. Memory from an aligned form must go back through an aligned delete, because the
// header sizes can differ.
void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
// The nothrow forms must report failure as null, so the bad_alloc from countedAlloc is caught
// here.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
// The size argument is not needed, since the header already holds it.
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void* operator new(std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::align_val_t a) noexcept { countedAlignedFree(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { countedAlignedFree(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
    countedAlignedFree(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
    countedAlignedFree(p, static_cast<std::size_t>(a));
}

namespace {

using namespace velmora;

constexpr const char* kVersion = "3.4.0";

// Fills from the right, one digit per four bits, and leaves the rest as zeros: hex(255, 4) gives
// "00ff". Digits beyond the width are dropped.
std::string hex(std::size_t i, std::size_t width) {
    static const char digits[] = "0123456789abcdef";
    std::string out(width, '0');
    for (std::size_t pos = width; pos-- > 0 && i > 0; i >>= 4) out[pos] = digits[i & 15];
    return out;
}

// A block of n transfers with their receipts and the senders' account states, with field sizes as a real
// block has them (64-hex hashes, 96-character signatures, 66-hex keys, 256-byte padded receipt results).
MainBlockMessage blockOf(std::size_t n) {
    std::vector<TransferTransactionMessage> transfers;
    std::vector<ReceiptMessage> receipts;
    std::vector<AccountStateMessage> accounts;
    const std::string signature(96, 'S');
    const std::string publicKey = "02" + std::string(64, 'a');
    for (std::size_t i = 0; i < n; ++i) {
        const std::string txHash = hex(i, 64);
        TransferTransactionMessage tx(1700000000000 + static_cast<int64_t>(i), Decimal::parse("0.01000000"),
                                      "0x" + hex(i, 40), txHash, signature, publicKey, Decimal::parse("12.34567890"),
                                      "0x" + hex(i + 1, 40), std::nullopt);
        tx.setNonce(static_cast<int64_t>(i));
        transfers.push_back(std::move(tx));
        // Multiplying the index gives each receipt a value different from its transaction hash,
        // except at i = 0.
        receipts.emplace_back(txHash, std::string(512, '0'), hex(i * 7, 64));
        accounts.emplace_back("0x" + hex(i, 40), hex(i * 3, 64), Decimal::parse("1000.00000000"),
                              static_cast<int64_t>(i));
    }
    return MainBlockMessage(100, hex(1, 64), 1700000000000, hex(2, 64), signature, publicKey, hex(3, 64), hex(4, 64),
                            hex(5, 64), {}, {}, {}, std::move(transfers), {}, {}, std::move(accounts),
                            std::move(receipts));
}

// The largest such block whose frame stays within the limit.
// Frames are stamped and aged by this clock, fixed so that the decoder never finds them expired.
const Clock& benchClock() {
    static Clock clock;
    // The comma expression runs setFixed once, during the static's initialization, so the clock is
    // fixed before any caller gets it.
    static const bool fixed = (clock.setFixed(1700000000000), true);
    (void)fixed;
    return clock;
}

const MainBlockMessage& maxBlock() {
    // Built once and kept, so both benchmarks work on the same block and its memory is already
    // live when they take their base.
    static const MainBlockMessage block = [] {
        const MessageEncoder encoder(kVersion, benchClock());
        std::size_t n = 20000;
        ByteBuffer probe;
        encoder.encode(blockOf(n), probe);
        // Scales the count by the measured size per transfer: a probe filling half the allowance
        // would double 20000 to 40000. The 4096 bytes held back leave a margin, and the 4 added
        // stands for the frame's length prefix. Multiplying before dividing keeps the integer
        // result precise.
        n = n * (MessageEncoder::kMaxFrameLength - 4096) / (probe.writerIndex() + 4);
        if (n > 65536) n = 65536;
        return blockOf(n);
    }();
    return block;
}

void BM_EncodeMaxMainBlock(benchmark::State& state) {
    const MessageEncoder encoder(kVersion, benchClock());
    const MainBlockMessage& block = maxBlock();
    std::size_t frameSize = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        // The block and everything else already allocated is in this base, so only what
        // encodeFrame adds shows up in the peak.
        const std::size_t base = gInUse.load();
        gPeak.store(base);
        Bytes frame = encoder.encodeFrame(block);
        frameSize = frame.size();
        // Keeps the worst iteration. The peak starts at base and only rises, so the subtraction
        // cannot wrap.
        peak = std::max(peak, gPeak.load() - base);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameSize));
    state.counters["frame_bytes"] = static_cast<double>(frameSize);
    state.counters["transfers"] = static_cast<double>(block.getTransferTransactions().size());
    // The 4 bytes taken off are the length prefix, which leaves the body size as the divisor.
    state.counters["peak_x_body"] = static_cast<double>(peak) / static_cast<double>(frameSize - 4);
}
BENCHMARK(BM_EncodeMaxMainBlock)->Unit(benchmark::kMillisecond);

void BM_DecodeMaxMainBlock(benchmark::State& state) {
    const auto encoder = std::make_shared<const MessageEncoder>(kVersion, benchClock());
    const Bytes frame = encoder->encodeFrame(maxBlock());
    std::size_t peak = 0;
    for (auto _ : state) {
        // A new codec for each iteration carries nothing over from the previous frame, and
        // building it before the base is read keeps its own allocations out of the peak.
        MessageCodec codec(MessageDecoder(kVersion, 10000, benchClock()), encoder);
        const std::size_t base = gInUse.load();
        gPeak.store(base);
        auto received = codec.receive(frame);
        peak = std::max(peak, gPeak.load() - base);
        // The frame must decode to exactly one message without error; anything else marks the run
        // as failed, so it does not pass as a valid timing.
        if (received.error || received.messages.size() != 1) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(received.messages.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
    // The input frame was allocated before the base was read, so this ratio covers only what
    // decoding allocates on top of it.
    state.counters["peak_x_body"] = static_cast<double>(peak) / static_cast<double>(frame.size() - 4);
}
BENCHMARK(BM_DecodeMaxMainBlock)->Unit(benchmark::kMillisecond);

}  // namespace
