// SPDX-License-Identifier: GPL-2.0-or-later
// Throughput of an upload: one putFile of a 1 GiB file over loopback TCP
// into a session of the spool, against a plain copy of the same bytes
// from a socket into a file in the same directory (reads of 1 MiB, one
// write each: what a careful program does), measured in the same run as
// pairs in alternating order. The median of the pairs' ratios of the two
// rates is the figure that counts (target: at least 0.9); the CPU time of
// the serving thread is printed beside it, as a ratio to the copy's. The
// resident size of the process is sampled while the daemon's connection
// stores the file: it must stay flat (the upload streams, nothing grows
// with the file).
//
// Usage: upload_bench [directory] [pairs] (a scratch directory is made
// there, default the temporary directory; it needs about 1 GiB free; 5
// pairs unless told).
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/server_pro.h"
#include "upload_spool.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;
constexpr int kSendPiece = 1 << 20;
constexpr int kCopyPiece = 1 << 20;  // what the reference reads at a time

using bench::finalLine;
using bench::median;
using bench::sendAll;

bool sendFile(int fd, const std::vector<char>& piece) {
  for (int64_t sent = 0; sent < kFileBytes; sent += kSendPiece) {
    if (!sendAll(fd, piece.data(), piece.size())) return false;
  }
  return true;
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds (user and system) the calling thread has used.
double threadCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The reference: the bytes from the socket into a file, then "OK".
void copyServe(int fd, const std::string& path) {
  FILE* out = fopen(path.c_str(), "we");
  std::vector<char> buffer(kCopyPiece);
  int64_t left = kFileBytes;
  while (left > 0 && out != nullptr) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (write(fileno(out), buffer.data(), static_cast<size_t>(n)) != n) break;
    left -= n;
  }
  if (out != nullptr) fclose(out);
  sendAll(fd, "OK \n", 4);
}

// One timed upload against serve (which closes nothing); seconds, or -1
// when it failed. cpuSeconds gets the CPU time of the thread that served.
double timedRun(const std::vector<char>& piece, const std::function<void(int)>& serve,
                const char* command, bool greeted, double* cpuSeconds) {
  auto measured = [&](int fd) {
    double before = threadCpuSeconds();
    serve(fd);
    *cpuSeconds = threadCpuSeconds() - before;
  };
  return bench::withServer(measured, [&](int fd) {
    bool ok = fd >= 0;
    if (ok && greeted) {
      ok = finalLine(fd) == "OK connected";
      ok = ok && sendAll(fd, "newSession\n", 11) && finalLine(fd) == "OK ";
    }
    auto start = std::chrono::steady_clock::now();
    ok = ok && sendAll(fd, command, strlen(command)) && sendFile(fd, piece);
    std::string reply = ok ? finalLine(fd) : "<not sent>";
    double seconds = secondsSince(start);
    if (reply.rfind("OK ", 0) != 0) {
      fprintf(stderr, "upload failed: %s\n", reply.c_str());
      seconds = -1;
    }
    if (fd >= 0) {
      if (greeted) sendAll(fd, "closeSession\nquit\n", 18);
      shutdown(fd, SHUT_WR);
      // The server's end stays open until serve has returned.
      char c;
      while (read(fd, &c, 1) > 0) {
      }
      close(fd);
    }
    return seconds;
  });
}

void daemonServe(int fd) {
  ServerPro server(fd);
  server.run();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::scratchSpool(argc > 1 ? argv[1] : "", "qvl_upload_bench", 2048);
  if (dir.empty()) return 1;
  int pairs = argc > 2 ? atoi(argv[2]) : 5;
  if (pairs < 1) pairs = 1;
  std::vector<char> piece(kSendPiece);
  for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>(i * 7 + i / 4096);
  char command[128];
  snprintf(command, sizeof command, "putFile big.bin %lld 644 0\n",
           static_cast<long long>(kFileBytes));

  std::vector<double> ratios, cpuRatios, rates, referenceRates;
  long rssBefore = 0, rssMax = 0;
  std::string copy = dir + "/copy.bin";
  auto reference = [&](double* cpu) {
    double seconds = timedRun(
        piece, [&](int fd) { copyServe(fd, copy); }, command, false, cpu);
    std::filesystem::remove(copy);
    return seconds;
  };
  auto upload = [&](double* cpu) {
    rssBefore = residentKb();
    std::atomic<bool> uploading{true};
    std::atomic<long> peak{rssBefore};
    std::thread sampler([&] {
      while (uploading.load()) {
        long kb = residentKb();
        if (kb > peak.load()) peak = kb;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    double seconds = timedRun(piece, daemonServe, command, true, cpu);
    uploading = false;
    sampler.join();
    rssMax = peak.load() > rssMax ? peak.load() : rssMax;
    return seconds;
  };
  for (int round = 0; round < pairs; round++) {
    // Alternating order: the second run of a pair may pay for the
    // write-back of the first one's gigabyte.
    double copyCpu = 0, uploadCpu = 0, copySeconds = 0, uploadSeconds = 0;
    if (round % 2 == 0) {
      copySeconds = reference(&copyCpu);
      uploadSeconds = upload(&uploadCpu);
    } else {
      uploadSeconds = upload(&uploadCpu);
      copySeconds = reference(&copyCpu);
    }
    if (copySeconds <= 0 || uploadSeconds <= 0) return 1;
    double rate = kFileBytes / uploadSeconds, referenceRate = kFileBytes / copySeconds;
    printf("round %d: putFile %.0f MB/s (CPU %.2f s), socket-to-file copy %.0f MB/s (CPU %.2f s)\n",
           round + 1, rate / 1e6, uploadCpu, referenceRate / 1e6, copyCpu);
    ratios.push_back(rate / referenceRate);
    if (copyCpu > 0) cpuRatios.push_back(uploadCpu / copyCpu);
    rates.push_back(rate);
    referenceRates.push_back(referenceRate);
  }
  printf(
      "putFile of 1 GiB over loopback, %d pairs: median %.0f MB/s, 1 MiB-read copy %.0f MB/s; "
      "median ratio %.2f (target >= 0.90), CPU %.2f times the copy's\n",
      pairs, median(rates) / 1e6, median(referenceRates) / 1e6, median(ratios), median(cpuRatios));
  printf("resident size: %ld KB before the upload, at most %ld KB during it (growth %ld KB)\n",
         rssBefore, rssMax, rssMax - rssBefore);
  std::filesystem::remove_all(dir);
  return 0;
}
