// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a tool's output line by line through Process::readLine, against
// cat copying the same data to /dev/null in the same run: the reader
// should keep at least half of cat's pace (ratio printed at the end). A
// second reference, cat piped into cat, shows what the pipe itself costs.
//
// The data, 80-byte lines, is written to a scratch file before any timing.
// Its size is QVL_PROCESS_BENCH_MB megabytes (default 1024, that is 1 GiB),
// or --mb=N on the command line for a quick run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "process/process.h"

namespace {

constexpr int kLineBytes = 80;

long long g_bytes = 1024LL << 20;
std::string g_path;
// Best seconds: cat to /dev/null, cat through a pipe into cat, readLine,
// readLine with a time-out.
double g_best[4] = {1e30, 1e30, 1e30, 1e30};

void writeData() {
  char pattern[] = "/tmp/qvl_process_bench_XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) abort();
  g_path = pattern;
  char line[kLineBytes];
  memset(line, 'a', sizeof line);
  line[kLineBytes - 1] = '\n';
  std::string block;
  for (int i = 0; i < 4096; i++) {
    line[i % (kLineBytes - 1)] = static_cast<char>('a' + i % 26);
    block.append(line, kLineBytes);
  }
  for (long long written = 0; written < g_bytes; written += static_cast<long long>(block.size())) {
    size_t n = block.size();
    if (g_bytes - written < static_cast<long long>(n)) n = static_cast<size_t>(g_bytes - written);
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) abort();
  }
  close(fd);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void runShell(benchmark::State& state, const char* script, int slot) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("%s", script);
    p.addArg("%s", g_path.c_str());
    if (p.run() != 0) state.SkipWithError("cat failed");
    double s = seconds(t0);
    if (s < g_best[slot]) g_best[slot] = s;
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_CatToDevNull(benchmark::State& state) { runShell(state, "exec cat \"$0\" > /dev/null", 0); }
// The same transport as the reader's (a pipe from cat), with a reader
// that looks at nothing.
void BM_CatThroughPipe(benchmark::State& state) {
  runShell(state, "cat \"$0\" | cat > /dev/null", 1);
}

void readAll(benchmark::State& state, int timeoutSeconds, int slot) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Process p("/bin/cat");
    p.addArg("%s", g_path.c_str());
    p.start(nullptr, false);
    long long lines = 0;
    while (p.readLine(timeoutSeconds) != nullptr) lines++;
    if (p.getResult() != 0 || lines != g_bytes / kLineBytes) state.SkipWithError("lines lost");
    double s = seconds(t0);
    if (s < g_best[slot]) g_best[slot] = s;
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_ReadLine(benchmark::State& state) { readAll(state, 0, 2); }
void BM_ReadLineWithTimeout(benchmark::State& state) { readAll(state, 120, 3); }

}  // namespace

int main(int argc, char** argv) {
  if (const char* mb = getenv("QVL_PROCESS_BENCH_MB")) g_bytes = atoll(mb) << 20;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--mb=", 5) == 0) {
      g_bytes = atoll(argv[i] + 5) << 20;
      for (int j = i; j < argc - 1; j++) argv[j] = argv[j + 1];
      argc--;
      i--;
    }
  }
  g_bytes -= g_bytes % kLineBytes;
  if (g_bytes <= 0) g_bytes = kLineBytes;
  writeData();

  benchmark::RegisterBenchmark("BM_CatToDevNull", BM_CatToDevNull)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CatThroughPipe", BM_CatThroughPipe)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReadLine", BM_ReadLine)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReadLineWithTimeout", BM_ReadLineWithTimeout)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(g_path.c_str());

  printf("data: %lld MB of %d-byte lines\n", g_bytes >> 20, kLineBytes);
  const char* names[] = {"cat > /dev/null", "cat | cat > /dev/null"};
  for (int ref = 0; ref < 2; ref++) {
    if (g_best[ref] >= 1e30) continue;
    if (g_best[2] < 1e30)
      printf("readLine / %s pace: %.2f (target at least 0.5)\n", names[ref],
             g_best[ref] / g_best[2]);
    if (g_best[3] < 1e30)
      printf("readLine with time-out / %s pace: %.2f\n", names[ref], g_best[ref] / g_best[3]);
  }
  return 0;
}
