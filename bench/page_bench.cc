// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of serving the status page of the default document directory with
// its whole processing: the page and its fragments loaded in German, the
// five status sections (a full history of 100 rows, 20 writers in mixed
// states), the variables, about 700 translations from two message files,
// the dates. Measured as the page processing alone and as a whole request
// answered by HTTPServer over a socket pair. The reference, in the same
// run, reads the same files and writes as many bytes as the page has over
// the same kind of socket pair: what any server must do to send such a page
// at all. Target: under a millisecond of CPU per page.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "busy_server.h"
#include "config/config.h"
#include "figure_reporter.h"
#include "log/log.h"
#include "net/socket.h"
#include "web/accept_language.h"
#include "web/http_server.h"
#include "web/page_processing.h"

namespace {

std::string g_http;  // the document directory
size_t g_pageBytes = 0;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void fill(const std::string& dir) {
  g_http = dir + "/http";
  std::filesystem::copy(QVL_DOCUMENT_DIR, g_http, std::filesystem::copy_options::recursive);
  Config* config = Config::get();
  config->createItems();
  config->setFileValue("httpDir", g_http.c_str());
  config->setFileValue("historyLength", "100");
  config->setFileValue("askForProjectInfo", "on");
  config->activateFileValues();
  fillBusyServer();
}

AcceptLanguage germanBrowser() {
  AcceptLanguage languages;
  for (const char* range : {"de-DE", "de;q=0.9", "en;q=0.8"}) languages.add(range);
  return languages;
}

// Loads and processes the status page as the server does.
size_t processStatusPage() {
  AcceptLanguage languages = germanBrowser();
  std::string path = g_http + "/status.html";
  std::unique_ptr<String> text(languages.loadLocalized(path.c_str()));
  PageContext context;
  context.languages = &languages;
  context.uri = "/status.html";
  context.filePath = path;
  context.documentRoot = g_http;
  context.peer = "192.168.1.2";
  context.serverName = "qvlserver.example";
  processPage(context, text->getBuffer());
  return static_cast<size_t>(text->length());
}

// Reads everything a peer sent until it closed its side.
size_t drain(int fd) {
  char block[65536];
  size_t all = 0;
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) all += static_cast<size_t>(n);
  return all;
}

const char kRequest[] =
    "GET /status.html HTTP/1.1\r\nHost: qvlserver.example:12411\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: de-DE,de;q=0.9,en;q=0.8\r\nConnection: keep-alive\r\n\r\n";

void BM_ProcessStatusPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(processStatusPage());
}

// One whole request: parsed, processed, answered and the access line made.
void BM_ServeStatusPage(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    (void)!write(fds[1], kRequest, sizeof kRequest - 1);
    shutdown(fds[1], SHUT_WR);
    {
      Socket socket(fds[0], 0);
      HTTPServer server(&socket);
      server.run();
    }
    benchmark::DoNotOptimize(drain(fds[1]));
    close(fds[1]);
  }
}

// The same files read and as many bytes sent over a socket pair.
void BM_ReadFilesAndSendReference(benchmark::State& state) {
  const char* names[] = {"status.html", "head", "header", "footer", "messages_de", "messages"};
  std::string page(g_pageBytes, 'x');
  for (auto _ : state) {
    size_t read = 0;
    for (const char* name : names) read += slurp(g_http + "/" + name).size();
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    (void)!write(fds[1], kRequest, sizeof kRequest - 1);
    shutdown(fds[1], SHUT_WR);
    benchmark::DoNotOptimize(drain(fds[0]));
    (void)!write(fds[0], page.data(), page.size());
    shutdown(fds[0], SHUT_WR);
    benchmark::DoNotOptimize(drain(fds[1]) + read);
    close(fds[0]);
    close(fds[1]);
  }
}

BENCHMARK(BM_ReadFilesAndSendReference);
BENCHMARK(BM_ProcessStatusPage);
BENCHMARK(BM_ServeStatusPage);

}  // namespace

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "qvl_page_bench_XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  Config::get()->setPaths(dir.c_str(), (dir + "/config").c_str());
  Log::get().setFilter(1, "", false);
  fill(dir);
  g_pageBytes = processStatusPage();

  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double process = reporter.cpu["BM_ProcessStatusPage"];
  double serve = reporter.cpu["BM_ServeStatusPage"];
  double reference = reporter.cpu["BM_ReadFilesAndSendReference"];
  if (process > 0 && serve > 0 && reference > 0) {
    printf(
        "\nstatus page (%zu bytes): processing %.1f us CPU, whole request %.1f us CPU "
        "(target < 1000 us); reading its files and sending as many bytes: %.1f us; "
        "ratio %.2f\n",
        g_pageBytes, process / 1000, serve / 1000, reference / 1000, serve / reference);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
