// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of the daemon log from 8 threads: entries that the filter drops
// (the common case: level-5 and trace lines at logLevel 1) and entries
// that are written. Both logs write to /dev/null, so the figures are the
// log's own work; the reference writes a line of the same size straight to
// /dev/null with one system call and no lock. The last lines give each
// benchmark's entries per second as a ratio to the reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "core/string.h"
#include "figure_reporter.h"
#include "log/log.h"

namespace {

constexpr int kThreads = 8;
const char kRate[] = "entries/s";

Log* g_filtered;  // logLevel 1, debug "threads"
Log* g_written;   // logLevel 1, debug "Process"
int g_devNull = -1;

void countEntries(benchmark::State& state) {
  state.counters[kRate] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RawWriteReference(benchmark::State& state) {
  char line[64];
  long i = 0;
  for (auto _ : state) {
    int n = snprintf(line, sizeof line, "093015 T%05d L1 entry %d %ld\n", 4711,
                     static_cast<int>(state.thread_index()), i++);
    benchmark::DoNotOptimize(write(g_devNull, line, static_cast<size_t>(n)));
  }
  countEntries(state);
}

void BM_WriteFiltered(benchmark::State& state) {
  for (auto _ : state) g_filtered->write(5, EMPTY.append("waiting for request..."));
  countEntries(state);
}

void BM_PrintFiltered(benchmark::State& state) {
  for (auto _ : state) g_filtered->print(5, "waiting for request...");
  countEntries(state);
}

void BM_TraceFiltered(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) g_filtered->trace("Process", "pid %d", i++);
  countEntries(state);
}

void BM_WriteWritten(benchmark::State& state) {
  int thread = static_cast<int>(state.thread_index());
  long long i = 0;
  for (auto _ : state) {
    g_written->write(1, EMPTY.append("entry ")->append(thread)->append(" ")->append(i++));
  }
  countEntries(state);
}

void BM_TraceWritten(benchmark::State& state) {
  int thread = static_cast<int>(state.thread_index());
  int i = 0;
  for (auto _ : state) g_written->trace("Process", "pid %d %d", thread, i++);
  countEntries(state);
}

// Identical entries: the polling loops whose lines are folded.
void BM_WriteFolded(benchmark::State& state) {
  for (auto _ : state) g_written->print(1, "waiting for request...");
  countEntries(state);
}

BENCHMARK(BM_RawWriteReference)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_WriteFiltered)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_PrintFiltered)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_TraceFiltered)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_WriteWritten)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_TraceWritten)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_WriteFolded)->Threads(kThreads)->UseRealTime();

// A log whose file "log" is a link to /dev/null in a scratch directory.
Log* makeLog(const std::string& dir, const char* debug) {
  Log* log = new Log();
  log->setFilter(1, debug, false);
  log->setLogDir(dir.c_str());
  log->open(false);
  return log;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvl_log_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  std::string link = pattern + "/log";
  if (symlink("/dev/null", link.c_str()) != 0) return 1;
  g_devNull = open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC);
  g_filtered = makeLog(pattern, "threads");
  g_written = makeLog(pattern, "Process");

  benchmark::Initialize(&argc, argv);
  FigureReporter reporter(kRate);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::string reference = "BM_RawWriteReference/real_time/threads:8";
  auto ref = reporter.rates.find(reference);
  if (ref != reporter.rates.end() && ref->second > 0) {
    printf("\nentries per second relative to %s (%.0f/s):\n", reference.c_str(), ref->second);
    for (const auto& [name, rate] : reporter.rates) {
      printf("  %-44s %14.0f/s  x %.2f\n", name.c_str(), rate, rate / ref->second);
    }
  }
  delete g_written;
  delete g_filtered;
  close(g_devNull);
  std::filesystem::remove_all(pattern);
  return 0;
}
