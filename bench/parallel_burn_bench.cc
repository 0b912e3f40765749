// SPDX-License-Identifier: GPL-2.0-or-later
// Twenty clients burning 20 MB each on ten virtual CD writers of the real
// daemon at once, against one client burning the same alone on the same
// daemon in the same run: ideally the twenty take two rounds of the one.
// The figure is the time of the twenty over two times the one (target: at
// most 1.3). The writers' states are sampled from /status.json meanwhile:
// the most writers busy at once, and the share of the samples in which
// jobs waited for a writer while one was free (target: none).
//
// The drives run at QVL_VDRIVE_PACE 10 (ten times a real drive's pace) unless
// the environment says otherwise; uploads do not pause while a disc is
// written (pauseUploadsWhileWriting off, as the package sets it; --pause=1
// turns it on, to show what it costs).
//
// Usage: parallel_burn_bench [--clients=N] [--writers=N] [--mb=N] [--pause=1]
// (the daemon is <build>/bin/QVLserver)
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.h"
#include "net/test_loopback.h"
#include "scratch_installation.h"

namespace {

const char kBin[] = QVL_BIN_DIR;
constexpr int kReplyWaitMs = 600000;  // a burn's reply, at most
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string finalLine(int fd, std::string* pending) {
  return bench::replyLine(fd, pending, kReplyWaitMs);
}

// One client's whole job: hand-over, a session, one file of bytes, the
// burn. Returns the burn's final line.
std::string burnJob(int port, const std::string& data) {
  int fd = connectTo(port);
  if (fd < 0) return "<no connection>";
  std::string pending;
  std::string result;
  auto command = [&](const std::string& line) {
    return bench::sendText(fd, line) ? finalLine(fd, &pending) : "<not sent>";
  };
  std::string hello = "QVLP client bench\n";
  if (!bench::sendText(fd, hello) || finalLine(fd, &pending) != "OK connected" ||
      finalLine(fd, &pending).rfind("OK", 0) != 0) {
    result = "<no greeting>";
  } else if ((result = command("newSession\n")).rfind("OK", 0) == 0) {
    std::string put = "putFile data.bin " + std::to_string(data.size()) + " 644 0\n";
    if (bench::sendText(fd, put) && bench::sendText(fd, data) &&
        (result = finalLine(fd, &pending)).rfind("OK", 0) == 0) {
      result = command("burnSession\n");
    }
  }
  command("quit\n");
  close(fd);
  return result;
}

// Busy writers (any state but free) and whether a job waits for a writer,
// from one /status.json answer; false when there was none.
bool sampleWriters(int port, int* busy, bool* waiting) {
  int fd = connectTo(port);
  if (fd < 0) return false;
  const char request[] = "GET /status.json HTTP/1.0\r\n\r\n";
  std::string text;
  if (bench::sendText(fd, request)) {
    char block[65536];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
      text.append(block, static_cast<size_t>(n));
  }
  close(fd);
  size_t writers = text.find("\"writers\"");
  if (writers == std::string::npos) return false;
  *busy = 0;
  *waiting = false;
  for (size_t at = text.find("\"state\":", writers); at != std::string::npos;
       at = text.find("\"state\":", at + 1)) {
    if (text.compare(at + 8, 6, "\"free\"") != 0) ++*busy;
  }
  for (size_t at = text.find("\"waiting\":", writers); at != std::string::npos;
       at = text.find("\"waiting\":", at + 1)) {
    if (atoi(text.c_str() + at + 10) > 0) *waiting = true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = bench::intArgument(argc, argv, "--clients", 20);
  int writers = bench::intArgument(argc, argv, "--writers", 10);
  int mb = bench::intArgument(argc, argv, "--mb", 20);
  daemon_test::ScratchInstallation site(kBin, "qvl-parallel-");
  if (!site.ok()) return 1;
  site.configure(
      "logLevel=1\nanonymousUse=on\nmaxOpenConnections=" + std::to_string(clients + 5) +
      "\nmaxOpenSessions=" + std::to_string(clients + 5) + "\nmaxMBytesInSpoolDir=" +
      std::to_string((clients + writers + 2) * (mb + 1) + 2000) + "\npauseUploadsWhileWriting=" +
      (bench::intArgument(argc, argv, "--pause", 0) != 0 ? "on" : "off") + "\nverify=off\n");
  setenv("QVL_VDRIVES", site.path("vdrives").c_str(), 1);
  if (getenv("QVL_VDRIVE_PACE") == nullptr) setenv("QVL_VDRIVE_PACE", "10", 1);
  for (int i = 1; i <= writers; i++) {
    std::string drive = std::string(kBin) + "/qvl-vdrive";
    std::string n = std::to_string(i);
    if (std::system((drive + " create --cd >/dev/null").c_str()) != 0 ||
        std::system((drive + " insert " + n + " CD-R >/dev/null").c_str()) != 0 ||
        std::system((drive + " autoload " + n + " CD-R >/dev/null").c_str()) != 0) {
      fprintf(stderr, "parallel_burn_bench: qvl-vdrive failed\n");
      return 1;
    }
  }
  std::string data(static_cast<size_t>(mb) << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 4093);

  bench::Daemon daemon(site);
  // The reference: one client alone (after one run that warms the caches).
  burnJob(site.port(), data);
  auto start = Clock::now();
  std::string alone = burnJob(site.port(), data);
  double one = secondsSince(start);
  if (alone != "OK cdrecord success") {
    fprintf(stderr, "parallel_burn_bench: the single burn gave %s\n", alone.c_str());
    return 1;
  }

  std::atomic<bool> running{true};
  int mostBusy = 0, samples = 0, idleWhileWaiting = 0;
  std::thread sampler([&] {
    while (running.load()) {
      int busy = 0;
      bool waiting = false;
      if (sampleWriters(site.port(), &busy, &waiting)) {
        samples++;
        if (busy > mostBusy) mostBusy = busy;
        if (waiting && busy < writers) idleWhileWaiting++;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<std::string> results(static_cast<size_t>(clients));
  start = Clock::now();
  {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
      threads.emplace_back(
          [&, c] { results[static_cast<size_t>(c)] = burnJob(site.port(), data); });
    }
    for (std::thread& t : threads) t.join();
  }
  double all = secondsSince(start);
  running = false;
  sampler.join();
  int failed = 0;
  for (const std::string& r : results) {
    if (r != "OK cdrecord success") {
      if (failed++ == 0) fprintf(stderr, "parallel_burn_bench: a burn gave %s\n", r.c_str());
    }
  }
  double rounds = static_cast<double>((clients + writers - 1) / writers);
  printf("one client alone: %.2f s; %d clients on %d writers: %.2f s (%d failed)\n", one, clients,
         writers, all, failed);
  printf("ratio to the ideal %.0f rounds: %.2f (target <= 1.3)\n", rounds, all / (rounds * one));
  printf(
      "writers busy at most: %d of %d; samples with a job waiting while a writer was free: %d "
      "of %d\n",
      mostBusy, writers, idleWhileWaiting, samples);
  return failed == 0 ? 0 : 1;
}
