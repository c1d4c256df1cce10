#include <benchmark/benchmark.h>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/Decimal.h"

namespace velmora {
namespace {

void BM_DecimalParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse("12345678.12345678"));
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalAddMixedScale(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    const Decimal b = Decimal::parse("0.01");
    for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_DecimalAddMixedScale);

void BM_DecimalCompare(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    const Decimal b = Decimal::parse("12345678.1");
    for (auto _ : state) benchmark::DoNotOptimize(a.compareTo(b));
}
BENCHMARK(BM_DecimalCompare);

void BM_ToScaledLong(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.123456785");
    for (auto _ : state) benchmark::DoNotOptimize(ByteUtils::toScaledLong(a));
}
BENCHMARK(BM_ToScaledLong);

void BM_DecimalToString(benchmark::State& state) {
    const Decimal a = Decimal::parse("12345678.12345678");
    for (auto _ : state) benchmark::DoNotOptimize(a.toString());
}
BENCHMARK(BM_DecimalToString);

}  // namespace
}  // namespace velmora
