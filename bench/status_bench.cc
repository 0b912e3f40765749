// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of the status page's generated parts: the five sections rendered
// with a full history (100 rows held, historyLength 200, project texts
// on) and 20 writers in mixed states. The reference formats the same
// number of lines of the same length with snprintf into one buffer, in the
// same run; the ratio is the figure that counts. Target: one rendering
// under a millisecond of CPU.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "busy_server.h"
#include "config/config.h"
#include "figure_reporter.h"
#include "log/log.h"
#include "web/status_page.h"

namespace {

size_t g_lines = 0;  // lines of one rendering
size_t g_bytes = 0;  // its size
StoreFigures g_store;

void fill() {
  Config* config = Config::get();
  config->createItems();
  config->setFileValue("historyLength", "200");
  config->setFileValue("askForProjectInfo", "on");
  config->activateFileValues();
  fillBusyServer();
  g_store.openSessions = 2;
  g_store.sessionsTotal = 7;
  g_store.sizeInKBytes = 3 << 20;
  g_store.maxSizeInKBytes = 8 << 20;
}

size_t renderAll() {
  size_t n = 0;
  n += StatusPage::connectsSection(&g_store).length();
  n += StatusPage::sessionsSection().length();
  n += StatusPage::statisticsSection().length();
  n += StatusPage::storeSection(&g_store).length();
  n += StatusPage::writersSection().length();
  return n;
}

void BM_StatusSections(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(renderAll());
}

// As many lines of the same average length, formatted one by one.
void BM_SnprintfReference(benchmark::State& state) {
  std::vector<char> buffer(g_bytes + 4096);
  int length = static_cast<int>(g_bytes / g_lines);
  std::string filler(static_cast<size_t>(length > 20 ? length - 20 : 1), 'x');
  for (auto _ : state) {
    size_t at = 0;
    for (size_t i = 0; i < g_lines; i++) {
      int n = snprintf(buffer.data() + at, buffer.size() - at, "<tr><td>%zu</td>%s</tr>\n", i,
                       filler.c_str());
      if (n > 0 && at + static_cast<size_t>(n) < g_bytes) at += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

BENCHMARK(BM_SnprintfReference);
BENCHMARK(BM_StatusSections);

}  // namespace

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "qvl_status_bench_XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  Config::get()->setPaths(dir.c_str(), (dir + "/config").c_str());
  Log::get().setFilter(1, "", false);
  fill();
  g_bytes = renderAll();
  // Rows of the history and the header, writers, the four short sections.
  g_lines = 100 + 3 + kBusyWriters + 2 + 2 + 2;

  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double sections = reporter.cpu["BM_StatusSections"];
  double reference = reporter.cpu["BM_SnprintfReference"];
  if (sections > 0 && reference > 0) {
    printf(
        "\nstatus sections (%zu bytes, %zu lines): %.1f us CPU (target < 1000 us); "
        "snprintf of as many lines: %.1f us; ratio %.2f\n",
        g_bytes, g_lines, sections / 1000, reference / 1000, sections / reference);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
