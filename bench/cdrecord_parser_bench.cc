// SPDX-License-Identifier: GPL-2.0-or-later
// The cdrecord output parser's cost per line: the CPU time of the reading
// thread while Cdrecord::readLine reads and parses the output of a
// recorded 700 MB write, against Process::readLine reading the same lines
// from the same stand-in tool without parsing them. The parser should cost
// at most 1.5 times the plain reader (ratio printed at the end).
//
// The recorded write is generated the way the virtual writer prints one:
// the drive's header, the track announcement, the capacity and start lines,
// the grace countdown redrawn with backspaces, one progress line per
// megabyte ended by a carriage return, and the fixation. The data file
// repeats that run QVL_PARSER_BENCH_RUNS times (default 1000), or --runs=N
// on the command line.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cdtools/cdrecord.h"
#include "config/config.h"
#include "process/process.h"
#include "writers/writer_state.h"

namespace {

constexpr int kTrackMB = 700;
// Runs of each reader; the best one counts.
constexpr int kRounds = 9;

int g_runs = 1000;
std::string g_dir;
std::string g_data;
std::string g_tool;
// Lines of the last run (where a read splits a run of backspaces or a CR
// LF, the reader gives one line more, so the count varies a little).
long long g_lines = 0;
// Best CPU seconds per line of the reading thread: plain reader, parser.
double g_best[2] = {1e30, 1e30};

std::string recordedWrite() {
  std::string out;
  char line[256];
  const char* header[] = {"scsidev: '0,0,0'",
                          "scsibus: 0 target: 0 lun: 0",
                          "Device type    : Removable CD-ROM",
                          "Vendor_info    : 'QVL     '",
                          "Identifikation : 'VCD-RW          '",
                          "Revision       : '1.00'",
                          "Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).",
                          "Driver flags   : MMC-3 SWABAUDIO BURNFREE FORCESPEED "};
  for (const char* h : header) out += std::string(h) + "\n";
  snprintf(line, sizeof line, "Track 01: data  %4d MB        \n", kTrackMB);
  out += line;
  out += "Current Secsize: 2048\n  Is not erasable\nManuf. index: 11\n";
  out += "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 1450\n";
  out += "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.\n";
  out += "Last chance to quit, starting real write in    9 seconds.";
  for (int left = 8; left >= 0; left--) {
    snprintf(line, sizeof line, "\b\b\b\b\b\b\b\b\b\b\b\b\b%4d seconds.", left);
    out += line;
  }
  out += " Operation starts.\n";
  for (int mb = 0; mb <= kTrackMB; mb++) {
    snprintf(line, sizeof line,
             "Track 01: %4d of %4d MB written (fifo %3d%%) [buf %3d%%] %5.1fx.\r", mb, kTrackMB,
             100 - mb % 4, 99, 16.0);
    out += line;
  }
  out += "\nTrack 01: Total bytes read/written: 734003200/734003200 (358400 sectors).\n";
  out += "Writing  time:  291.667s\nFixating...\nFixating time:    9.375s\n";
  return out;
}

void writeFile(const std::string& path, const std::string& text, int times) {
  FILE* f = fopen(path.c_str(), "we");
  if (f == nullptr) abort();
  for (int i = 0; i < times; i++) fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

double threadCpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Reads the whole output through p (already given its arguments).
void readAll(benchmark::State& state, Process& p, int slot) {
  double t0 = threadCpuSeconds();
  p.start(nullptr, false);
  long long lines = 0;
  while (p.readLine(0) != nullptr) lines++;
  if (p.getResult() != 0 || lines == 0) state.SkipWithError("the tool failed");
  double s = threadCpuSeconds() - t0;
  g_lines = lines;
  if (s / lines < g_best[slot]) g_best[slot] = s / lines;
  state.SetIterationTime(s);
  state.SetItemsProcessed(state.items_processed() + lines);
}

void BM_PlainReader(benchmark::State& state) {
  for (auto _ : state) {
    Process p(g_tool.c_str());
    p.addArg("dev=0,0,0");
    p.addArg("%s", g_data.c_str());
    readAll(state, p, 0);
  }
}

void BM_Parser(benchmark::State& state) {
  for (auto _ : state) {
    DiscInfo disc;
    Cdrecord p(0, &disc);
    p.addArg("%s", g_data.c_str());
    readAll(state, p, 1);
  }
}

// The stand-in cdrecord: drops the device argument and prints the file.
void setUp() {
  char pattern[] = "/tmp/qvl_parser_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  g_dir = pattern;
  g_tool = g_dir + "/cdrecord";
  writeFile(g_tool, "#!/bin/sh\nshift\nexec cat \"$@\"\n", 1);
  chmod(g_tool.c_str(), 0755);
  std::string run = recordedWrite();
  g_data = g_dir + "/write.out";
  writeFile(g_data, run, g_runs);

  Config* config = Config::get();
  config->createItems();
  config->setFileValue("cdrecordInternalPath", g_tool.c_str());
  config->activateFileValues();
  WriterInfo writer;
  writer.device.assign("0,0,0");
  config->getWriters().publish({writer}, 16, false, "");
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* runs = getenv("QVL_PARSER_BENCH_RUNS")) g_runs = atoi(runs);
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--runs=", 7) == 0) {
      g_runs = atoi(argv[i] + 7);
      for (int j = i; j < argc - 1; j++) argv[j] = argv[j + 1];
      argc--;
      i--;
    }
  }
  if (g_runs < 1) g_runs = 1;
  setUp();
  struct {
    const char* name;
    void (*run)(benchmark::State&);
  } benches[] = {{"BM_PlainReader", BM_PlainReader}, {"BM_Parser", BM_Parser}};
  // In turns, so that a change of the machine's load meets both alike.
  for (int round = 0; round < kRounds; round++) {
    for (const auto& b : benches) {
      benchmark::RegisterBenchmark(b.name, b.run)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(g_data.c_str());
  unlink(g_tool.c_str());
  rmdir(g_dir.c_str());

  printf("data: %d recorded runs, %lld lines\n", g_runs, g_lines);
  if (g_best[0] < 1e30 && g_best[1] < 1e30) {
    printf("plain reader: %.1f ns per line, parser: %.1f ns per line\n", g_best[0] * 1e9,
           g_best[1] * 1e9);
    printf("parser / plain reader CPU time: %.2f (target at most 1.5)\n", g_best[1] / g_best[0]);
  }
  return 0;
}
