// SPDX-License-Identifier: GPL-2.0-or-later
// 1000 idle command connections on the real daemon: each is greeted (the
// "QVLP" hand-over and a noop), then stays silent. Prints the daemon's
// resident size before and with them (per connection: target at most
// 20 KB), and, over a few idle seconds, the processor time it used (as a
// share of one core) and the wake-ups of its threads (voluntary context
// switches: target none while idle). Asserts nothing.
//
// Usage: idle_connections_bench [--connections=N] [--seconds=N] (the
// daemon is <build>/bin/QVLserver)
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.h"
#include "net/test_loopback.h"
#include "scratch_installation.h"

namespace {

const char kBin[] = QVL_BIN_DIR;
constexpr int kReplyWaitMs = 10000;

// The value of a "Name:  value kB" line of /proc/<pid>/<file>; -1 when none.
long statusField(const std::string& file, const char* name) {
  std::ifstream in(file);
  std::string line;
  size_t n = strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
      return atol(line.c_str() + n + 1);
    }
  }
  return -1;
}

// The daemon's user and system time in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the name: state is the 3rd field; utime and stime the
  // 14th and 15th.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return -1;
  return atol(fields[11].c_str()) + atol(fields[12].c_str());
}

// The voluntary context switches of all the daemon's threads, and their
// number.
long wakeUps(pid_t pid, int* threads) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  long sum = 0;
  *threads = 0;
  if (d == nullptr) return -1;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    long n = statusField(dir + "/" + e->d_name + "/status", "voluntary_ctxt_switches");
    if (n >= 0) {
      sum += n;
      ++*threads;
    }
  }
  closedir(d);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  int connections = bench::intArgument(argc, argv, "--connections", 1000);
  int seconds = bench::intArgument(argc, argv, "--seconds", 5);
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(connections) + 100) {
    fprintf(stderr, "idle_connections_bench: only %ld descriptors\n",
            static_cast<long>(limit.rlim_cur));
    return 1;
  }
  daemon_test::ScratchInstallation site(kBin, "qvl-idle-");
  if (!site.ok()) return 1;
  site.configure(
      "logLevel=1\nanonymousUse=on\nmaxOpenConnections=" + std::to_string(connections + 10) + "\n");
  // A daemon without a writer refuses every client.
  if (!site.addVirtualCdWriter()) {
    fprintf(stderr, "idle_connections_bench: qvl-vdrive failed\n");
    return 1;
  }
  bench::Daemon daemon(site);
  pid_t pid = daemon.pid();
  std::string status = "/proc/" + std::to_string(pid) + "/status";
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the pool's spare threads end
  long before = statusField(status, "VmRSS");

  std::vector<int> fds;
  int greeted = 0;
  for (int i = 0; i < connections; i++) {
    int fd = connectTo(site.port());
    if (fd < 0) break;
    fds.push_back(fd);
    std::string pending;
    std::string first, second;
    if (bench::sendText(fd, "QVLP noop\n") &&
        (first = bench::replyLine(fd, &pending, kReplyWaitMs)) == "OK connected" &&
        (second = bench::replyLine(fd, &pending, kReplyWaitMs)) == "OK ") {
      greeted++;
    } else if (greeted == i) {
      fprintf(stderr, "idle_connections_bench: connection %d got \"%s\", \"%s\"\n", i + 1,
              first.c_str(), second.c_str());
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // settled: idle now
  long with = statusField(status, "VmRSS");
  int threads = 0;
  long ticks0 = cpuTicks(pid), switches0 = wakeUps(pid, &threads);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long ticks1 = cpuTicks(pid), switches1 = wakeUps(pid, &threads);
  double share = static_cast<double>(ticks1 - ticks0) / sysconf(_SC_CLK_TCK) / seconds;

  printf("%d idle connections (%d greeted), %d daemon threads\n", connections, greeted, threads);
  printf("resident size: %ld KB before, %ld KB with them: %.1f KB per connection (target <= 20)\n",
         before, with, greeted > 0 ? static_cast<double>(with - before) / greeted : 0.0);
  printf("over %d idle seconds: %.2f %% of a core, %.1f wake-ups per second (target none)\n",
         seconds, share * 100, static_cast<double>(switches1 - switches0) / seconds);
  for (int fd : fds) close(fd);
  return 0;
}
