// SPDX-License-Identifier: GPL-2.0-or-later
// Building large texts by appends, the way pages and the support excerpt
// are built. Growth is by a fixed increment, so a builder must give its
// buffer an increment that fits the size: then the cost grows linearly
// with the size (BigO close to N). The default increment of 16 is shown
// beside it on the smaller sizes, where its quadratic cost already shows.
#include <benchmark/benchmark.h>

#include "core/string.h"

namespace {

const char kLine[] = "<tr><td>writer 1</td><td>burning</td><td>42%</td></tr>\n";
constexpr int kLineLength = sizeof kLine - 1;

void appendUntil(String* text, int size) {
  while (text->length() < size) text->append(kLine, kLineLength);
}

// An increment of an eighth of the expected size: at most eight copies.
void BM_AppendFittedIncrement(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    String text(new StringBuffer(0, size / 8 > 16 ? size / 8 : 16));
    appendUntil(&text, size);
    benchmark::DoNotOptimize(text.cstr());
  }
  state.SetComplexityN(size);
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_AppendFittedIncrement)->RangeMultiplier(4)->Range(1 << 10, 4 << 20)->Complexity();

void BM_AppendDefaultIncrement(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    String text("");
    appendUntil(&text, size);
    benchmark::DoNotOptimize(text.cstr());
  }
  state.SetComplexityN(size);
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_AppendDefaultIncrement)->RangeMultiplier(4)->Range(1 << 10, 256 << 10)->Complexity();

// An append chain on EMPTY for a typical log message.
void BM_MessageChain(benchmark::State& state) {
  for (auto _ : state) {
    String* t = EMPTY.append("Connection ")->append(4711)->append(" accepted");
    benchmark::DoNotOptimize(t->cstr());
    String::free(t);
  }
}
BENCHMARK(BM_MessageChain);

}  // namespace

BENCHMARK_MAIN();
