// Decimal's hot paths: parse, add at mixed scales, compare, multiply, setScale, the two texts and the scaled
// long of a coin amount.
// Each figure is also read against the same integer work done on a bare boost cpp_int in this process
// (vs_cpp_int): the cost of the decimal layer over its integer engine, free of the machine's load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/Decimal.h"

namespace velmora {
namespace {

using Engine = boost::multiprecision::cpp_int;
using SteadyClock = std::chrono::steady_clock;

// Nanoseconds per call of `work`: the median of five rounds.
template <class Work>
double referenceNanos(Work work) {
    // Each round spreads one pair of clock readings over 200,000 calls, so reading the clock adds
    // next to nothing to a call that takes a few nanoseconds.
    constexpr int kRound = 200000;
    std::vector<double> nanos;
    for (int round = 0; round < 5; ++round) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < kRound; ++i) work();
        nanos.push_back(std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count() / kRound);
    }
    std::sort(nanos.begin(), nanos.end());
    // Index 5 / 2 = 2 is the middle of the five sorted rounds, so up to two rounds slowed by other
    // load cannot become the result.
    return nanos[nanos.size() / 2];
}

// Runs `op` as the benchmark's loop and sets vs_cpp_int against `reference` nanoseconds.
template <class Op>
void measure(benchmark::State& state, double reference, Op op) {
    // The clock starts only here, after the caller has evaluated its arguments, so the rounds
    // spent on the reference stay out of the figure.
    const auto start = SteadyClock::now();
    for (auto _ : state) op();
    const double nanos = std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count() /
                         static_cast<double>(state.iterations());
    // A reference of 0 means there is no integer counterpart; the counter is then left out, which
    // also avoids dividing by zero.
    if (reference > 0) state.counters["vs_cpp_int"] = nanos / reference;
}

void BM_DecimalParse(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count, and the reference need be measured only once. Its text is the same sixteen
    // digits without the point.
    static const double reference = referenceNanos([] { benchmark::DoNotOptimize(Engine("1234567812345678")); });
    measure(state, reference, [] { benchmark::DoNotOptimize(Decimal::parse("12345678.12345678")); });
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalAddMixedScale(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    const Decimal b = Decimal::parse("0.01");
    // At scale 8 the first operand is the integer 1234567812345678, while 0.01 is 1 at scale 2 and
    // needs a factor of 10^6 to line up. The sum is 1234567813345678, that is 12345678.13345678.
    static const double reference = [] {
        const Engine u("1234567812345678");
        const Engine v("1");
        const Engine p("1000000");
        // The Engine(...) conversion forces the arithmetic: u + v * p alone is a lazy expression
        // object in boost, and the sum might never be computed.
        return referenceNanos([&] { benchmark::DoNotOptimize(Engine(u + v * p)); });
    }();
    measure(state, reference, [&] { benchmark::DoNotOptimize(a + b); });
}
BENCHMARK(BM_DecimalAddMixedScale);

void BM_DecimalCompare(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    const Decimal b = Decimal::parse("12345678.1");
    // 12345678.1 is 123456781 at scale 1; times 10^7 it becomes 1234567810000000, which is below
    // u, so the comparison yields false after a full rescale.
    static const double reference = [] {
        const Engine u("1234567812345678");
        const Engine v("123456781");
        const Engine p("10000000");
        return referenceNanos([&] { benchmark::DoNotOptimize(u < Engine(v * p)); });
    }();
    measure(state, reference, [&] { benchmark::DoNotOptimize(a.compareTo(b)); });
}
BENCHMARK(BM_DecimalCompare);

void BM_DecimalMultiply(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    const Decimal b = Decimal::parse("0.00150000");
    // The product is 185185171851851700000, more than 64 bits can hold, so the engine has to
    // produce a wider result than either operand.
    static const double reference = [] {
        const Engine u("1234567812345678");
        const Engine v("150000");
        return referenceNanos([&] { benchmark::DoNotOptimize(Engine(u * v)); });
    }();
    measure(state, reference, [&] { benchmark::DoNotOptimize(a * b); });
}
BENCHMARK(BM_DecimalMultiply);

void BM_DecimalSetScaleUp(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.1");
    // Going from scale 1 to scale 8 appends seven zeros, hence the single multiplication by 10^7.
    static const double reference = [] {
        const Engine u("123456781");
        const Engine p("10000000");
        return referenceNanos([&] { benchmark::DoNotOptimize(Engine(u * p)); });
    }();
    measure(state, reference, [&] { benchmark::DoNotOptimize(a.setScale(8)); });
}
BENCHMARK(BM_DecimalSetScaleUp);

void BM_DecimalSetScaleRounded(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.123456785");
    // Dropping the ninth decimal divides by 10, giving quotient 1234567812345678 and remainder 5,
    // an exact tie. The reference stops there, so the cost of deciding the rounding counts towards
    // the decimal layer.
    static const double reference = [] {
        const Engine u("12345678123456785");
        const Engine p("10");
        return referenceNanos([&] {
            Engine q;
            Engine r;
            boost::multiprecision::divide_qr(u, p, q, r);
            benchmark::DoNotOptimize(q);
            benchmark::DoNotOptimize(r);
        });
    }();
    measure(state, reference, [&] { benchmark::DoNotOptimize(a.setScale(8, RoundingMode::HALF_UP)); });
}
BENCHMARK(BM_DecimalSetScaleRounded);

void BM_ToScaledLong(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.123456785");
    // Passes 0 as the reference, so this line reports its time without vs_cpp_int.
    measure(state, 0, [&] { benchmark::DoNotOptimize(ByteUtils::toScaledLong(a)); });
}
BENCHMARK(BM_ToScaledLong);

// Both texts of a decimal against the engine writing its digits.
double digitsReference() {
    // Shared by both text benchmarks: whichever runs first measures it, and both ratios then
    // divide by the same number.
    static const double reference = [] {
        const Engine u("1234567812345678");
        return referenceNanos([&] { benchmark::DoNotOptimize(u.str()); });
    }();
    return reference;
}

void BM_DecimalToString(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    measure(state, digitsReference(), [&] { benchmark::DoNotOptimize(a.toString()); });
}
BENCHMARK(BM_DecimalToString);

void BM_DecimalToPlainString(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    measure(state, digitsReference(), [&] { benchmark::DoNotOptimize(a.toPlainString()); });
}
BENCHMARK(BM_DecimalToPlainString);

}  // namespace
}  // namespace velmora
