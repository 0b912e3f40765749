// SPDX-License-Identifier: GPL-2.0-or-later
// A soak run of the real daemon on loopback: 2000 idle connections, 200
// command clients and 50 browsers at once for five minutes (or the
// seconds given with --seconds=N or SOAK_SECONDS), with a SIGHUP every ten
// seconds. Prints the requests served, the failures (target 0) and the
// daemon's threads, descriptors and resident size before, at the peak and
// after (target: back to the start values; the resident size as a ratio
// to the start). Asserts nothing. All traffic goes to 127.0.0.1; every
// loop is bounded in count and time.
//
// Usage: soak_bench [--seconds=N] [--idle=N] [--commands=N] [--browsers=N] [--rounds=N]
// (the daemon is <build>/bin/QVLserver)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.h"
#include "net/test_loopback.h"
#include "scratch_installation.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHupEverySeconds = 10;
constexpr int kReplyWaitMs = 10000;
// Commands a client sends before it reconnects, so that connections come
// and go during the run too, and its pause between two commands (a busy
// user's client, not a flood: the browsers get their share of the
// machine).
constexpr int kCommandsPerConnection = 500;
constexpr int kCommandPauseMs = 5;

const std::string kBin = QVL_BIN_DIR;

std::atomic<long long> g_commands{0};
std::atomic<long long> g_pages{0};
std::atomic<long long> g_failures{0};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  daemon_test::ScratchInstallation::write(path, text);
}

// What the daemon holds, from /proc.
struct Figures {
  int threads = 0;
  int descriptors = 0;
  long residentKb = 0;
};

int entriesIn(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') n++;
  }
  closedir(d);
  return n;
}

Figures figuresOf(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  Figures f;
  f.threads = entriesIn(proc + "/task");
  f.descriptors = entriesIn(proc + "/fd");
  std::string status = readFile(proc + "/status");
  size_t at = status.find("VmRSS:");
  f.residentKb = at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
  return f;
}

// The scratch installation with the shipped document directory and a
// file and a launch description of its own: anonymous use, logLevel 1,
// room for every connection of the run.
std::unique_ptr<daemon_test::ScratchInstallation> makeSite(int maxConnections) {
  auto site = std::make_unique<daemon_test::ScratchInstallation>(kBin, "qvl-soak-");
  if (!site->ok()) {
    perror("soak: mkdtemp");
    exit(1);
  }
  site->configure(
      "logLevel=1\nanonymousUse=on\nmaxOpenConnections=" + std::to_string(maxConnections) + "\n");
  std::error_code error;
  std::filesystem::copy(
      QVL_HTTP_DIR, site->path("http"),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
      error);
  if (error) fprintf(stderr, "soak: %s: %s\n", QVL_HTTP_DIR, error.message().c_str());
  writeFile(site->path("http/app.jnlp"), "<jnlp>\n\t\t<argument>x</argument>\n</jnlp>\n");
  writeFile(site->path("http/big.bin"), std::string(64 * 1024, 'b'));
  if (!site->addVirtualCdWriter()) fprintf(stderr, "soak: qvl-vdrive failed\n");
  return site;
}

using bench::Daemon;

bool sendAll(int fd, const std::string& text) { return bench::sendText(fd, text); }

// Lines up to the next OK or ERR line; that line, or "<eof>"/"<timeout>".
std::string finalLine(int fd, std::string* pending) {
  return bench::replyLine(fd, pending, kReplyWaitMs);
}

// A command client: connects with the "QVLP" hand-over (greeted at once),
// then sends option and introduction commands and checks every reply.
void commandClient(int port, Clock::time_point end, int id) {
  static const char* kCommands[] = {"noop",          "setSpeed 8",     "setVolumeID soak",
                                    "setProtocol 4", "system Linux 6", "user soak 42",
                                    "resetOptions",  "setJoliet"};
  while (Clock::now() < end) {
    int fd = connectTo(port);
    if (fd < 0) {
      g_failures++;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::string pending;
    bool ok = sendAll(fd, "QVLP noop\n") && finalLine(fd, &pending) == "OK connected" &&
              finalLine(fd, &pending) == "OK ";
    for (int i = 0; ok && i < kCommandsPerConnection && Clock::now() < end; i++) {
      const char* command = kCommands[(id + i) % (sizeof kCommands / sizeof kCommands[0])];
      ok = sendAll(fd, std::string(command) + "\n") && finalLine(fd, &pending).rfind("OK ", 0) == 0;
      if (ok) g_commands++;
      std::this_thread::sleep_for(std::chrono::milliseconds(kCommandPauseMs));
    }
    if (ok) ok = sendAll(fd, "quit\n") && finalLine(fd, &pending) == "OK ";
    if (!ok) g_failures++;
    close(fd);
  }
}

// One request on its own connection; true for a complete 200 answer.
bool fetch(int port, const std::string& request, size_t minimumBytes) {
  int fd = connectTo(port);
  if (fd < 0) return false;
  bool ok = sendAll(fd, request);
  std::string answer;
  char block[65536];
  for (int i = 0; ok && i < 100000; i++) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kReplyWaitMs) != 1) {
      ok = false;
      break;
    }
    ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    answer.append(block, static_cast<size_t>(n));
  }
  close(fd);
  return ok && answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && answer.size() >= minimumBytes;
}

void browser(int port, Clock::time_point end, int id) {
  struct Page {
    const char* request;
    size_t minimumBytes;
  } pages[] = {
      {"GET / HTTP/1.0\r\n\r\n", 200},
      {"GET /status.html?interval=30 HTTP/1.0\r\n\r\n", 200},
      {"GET /big.bin HTTP/1.0\r\n\r\n", 64 * 1024},
      {"HEAD /index.html HTTP/1.0\r\n\r\n", 17},
      {"GET /app.jnlp HTTP/1.0\r\n\r\n", 40},
  };
  for (int i = id; Clock::now() < end; i++) {
    const Page& page = pages[i % (sizeof pages / sizeof pages[0])];
    if (fetch(port, page.request, page.minimumBytes)) {
      g_pages++;
    } else {
      g_failures++;
    }
  }
}

// An idle connection still stands when nothing but its greeting (or
// nothing at all) has come and the daemon has not closed it.
bool stillOpen(int fd) {
  char block[4096];
  for (int i = 0; i < 100; i++) {
    ssize_t n = recv(fd, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) {
      if (std::string(block, static_cast<size_t>(n)).find("ERR ") != std::string::npos) {
        return false;
      }
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void raiseOwnDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The run's shape from the command line: --seconds=N (or SOAK_SECONDS),
// --idle=N, --commands=N, --browsers=N, --rounds=N.
struct Shape {
  int seconds = 300;
  int idle = 2000;
  int commandClients = 200;
  int browsers = 50;
  int rounds = 2;
};

Shape shapeFromArguments(int argc, char** argv) {
  Shape shape;
  if (const char* env = getenv("SOAK_SECONDS")) shape.seconds = atoi(env);
  const struct {
    const char* option;
    int* value;
  } options[] = {{"--seconds=", &shape.seconds},
                 {"--idle=", &shape.idle},
                 {"--commands=", &shape.commandClients},
                 {"--browsers=", &shape.browsers},
                 {"--rounds=", &shape.rounds}};
  for (int i = 1; i < argc; i++) {
    for (const auto& o : options) {
      size_t n = strlen(o.option);
      if (strncmp(argv[i], o.option, n) == 0) *o.value = std::max(atoi(argv[i] + n), 0);
    }
  }
  shape.seconds = std::max(shape.seconds, 1);
  shape.rounds = std::clamp(shape.rounds, 1, shape.seconds);
  return shape;
}

void printFigures(const char* when, const Figures& f, const Figures& start) {
  printf("%-13s %8d %12d %13ld  (%.2f of the start)\n", when, f.threads, f.descriptors,
         f.residentKb, start.residentKb > 0 ? double(f.residentKb) / start.residentKb : 0.0);
}

// One round of the load: the idle connections, the command clients and the
// browsers for seconds, SIGHUPs in between, the peak figures sampled ten
// times a second; then every client closes and the daemon settles (every
// connection thread has ended, at most a minute). Returns the figures
// after it.
Figures runRound(const Shape& shape, int seconds, int port, pid_t pid, const Figures& before,
                 Figures* peak, int* hups, int* idleLost) {
  std::vector<int> idle;
  for (int i = 0; i < shape.idle; i++) {
    int fd = connectTo(port);
    if (fd >= 0) {
      idle.push_back(fd);
    } else {
      g_failures++;
    }
  }
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int c = 0; c < shape.commandClients; c++) clients.emplace_back(commandClient, port, end, c);
  for (int b = 0; b < shape.browsers; b++) clients.emplace_back(browser, port, end, b);
  Clock::time_point nextHup = start + std::chrono::seconds(kHupEverySeconds);
  for (int tick = 0; Clock::now() < end && tick < seconds * 10 + 100; tick++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Figures now = figuresOf(pid);
    peak->threads = std::max(peak->threads, now.threads);
    peak->descriptors = std::max(peak->descriptors, now.descriptors);
    peak->residentKb = std::max(peak->residentKb, now.residentKb);
    if (Clock::now() >= nextHup) {
      kill(pid, SIGHUP);
      (*hups)++;
      nextHup += std::chrono::seconds(kHupEverySeconds);
    }
  }
  for (std::thread& t : clients) t.join();
  for (int fd : idle) {
    if (!stillOpen(fd)) {
      (*idleLost)++;
      g_failures++;
    }
    close(fd);
  }
  Figures after = figuresOf(pid);
  for (int i = 0;
       i < 600 && (after.threads > before.threads || after.descriptors > before.descriptors); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = figuresOf(pid);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return figuresOf(pid);
}

}  // namespace

int main(int argc, char** argv) {
  const Shape shape = shapeFromArguments(argc, argv);
  raiseOwnDescriptorLimit();
  signal(SIGPIPE, SIG_IGN);
  auto site = makeSite(2 * (shape.idle + shape.commandClients) + 10);
  Daemon daemon(*site);
  const pid_t pid = daemon.pid();
  // The thread that served the first connection waits a moment for more.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Figures before = figuresOf(pid);

  // Rounds of equal length (two unless --rounds=N): what the first leaves
  // behind may be the allocator's and the thread library's caches; a leak
  // grows again in every later one.
  Figures peak = before;
  int hups = 0;
  int idleLost = 0;
  const Clock::time_point start = Clock::now();
  std::vector<Figures> after;
  for (int round = 0; round < shape.rounds; round++) {
    int seconds = shape.seconds / shape.rounds + (round < shape.seconds % shape.rounds ? 1 : 0);
    after.push_back(
        runRound(shape, std::max(seconds, 1), site->port(), pid, before, &peak, &hups, &idleLost));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  printf(
      "soak: %d s in %d rounds, %d idle connections, %d command clients, %d browsers, %d "
      "SIGHUPs\n",
      shape.seconds, shape.rounds, shape.idle, shape.commandClients, shape.browsers, hups);
  printf("requests served: %lld commands and %lld pages (%.0f per second)\n", g_commands.load(),
         g_pages.load(), double(g_commands.load() + g_pages.load()) / elapsed);
  printf("failures: %lld (target 0; idle connections lost: %d)\n", g_failures.load(), idleLost);
  printf("%-13s %8s %12s %13s\n", "", "threads", "descriptors", "resident KiB");
  printFigures("before", before, before);
  printFigures("peak", peak, before);
  for (size_t i = 0; i < after.size(); i++) {
    printFigures(("after round " + std::to_string(i + 1)).c_str(), after[i], before);
  }
  const Figures& last = after.back();
  printf(
      "back to the start: threads %s, descriptors %s; resident size after the last round %+ld "
      "KiB against the first\n",
      last.threads == before.threads ? "yes" : "no",
      last.descriptors == before.descriptors ? "yes" : "no",
      last.residentKb - after.front().residentKb);
  return 0;
}
