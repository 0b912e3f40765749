// SPDX-License-Identifier: GPL-2.0-or-later
// Throughput of an upload: one putFile of a 2 GiB file over loopback TCP
// into a session of the spool, against a plain copy of the same bytes
// from a socket into a file in the same directory (16 KB reads, one write
// each), measured in the same run. The ratio of the two rates is the
// figure that counts (target: at least 0.9). The resident size of the
// process is sampled while the daemon's connection stores the file: it
// must stay flat (the upload streams, nothing grows with the file).
//
// Usage: upload_bench [directory] (a scratch directory is made there,
// default the temporary directory; it needs about 2 GiB free).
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

constexpr int64_t kFileBytes = int64_t{2} << 30;
constexpr int kSendPiece = 1 << 20;
constexpr int kCopyPiece = 16384;  // what the session reads at a time
constexpr int kRounds = 3;         // best of

using bench::finalLine;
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
// when it failed.
double timedRun(const std::vector<char>& piece, const std::function<void(int)>& serve,
                const char* command, bool greeted) {
  return bench::withServer(serve, [&](int fd) {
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
  std::string dir = bench::scratchSpool(argc > 1 ? argv[1] : "", "qvl_upload_bench", 4096);
  if (dir.empty()) return 1;
  std::vector<char> piece(kSendPiece);
  for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>(i * 7 + i / 4096);
  char command[128];
  snprintf(command, sizeof command, "putFile big.bin %lld 644 0\n",
           static_cast<long long>(kFileBytes));

  double best = 0, bestReference = 0;
  long rssBefore = 0, rssMax = 0;
  for (int round = 0; round < kRounds; round++) {
    std::string copy = dir + "/copy.bin";
    double reference = timedRun(
        piece, [&](int fd) { copyServe(fd, copy); }, command, false);
    std::filesystem::remove(copy);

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
    double upload = timedRun(piece, daemonServe, command, true);
    uploading = false;
    sampler.join();
    rssMax = peak.load() > rssMax ? peak.load() : rssMax;
    if (reference <= 0 || upload <= 0) return 1;
    double rate = kFileBytes / upload, referenceRate = kFileBytes / reference;
    printf("round %d: putFile %.0f MB/s, socket-to-file copy %.0f MB/s\n", round + 1, rate / 1e6,
           referenceRate / 1e6);
    if (rate > best) best = rate;
    if (referenceRate > bestReference) bestReference = referenceRate;
  }
  printf(
      "putFile of 2 GiB over loopback: %.0f MB/s, raw copy %.0f MB/s, ratio %.2f (target >= "
      "0.90)\n",
      best / 1e6, bestReference / 1e6, best / bestReference);
  printf("resident size: %ld KB before the upload, at most %ld KB during it (growth %ld KB)\n",
         rssBefore, rssMax, rssMax - rssBefore);
  std::filesystem::remove_all(dir);
  return 0;
}
